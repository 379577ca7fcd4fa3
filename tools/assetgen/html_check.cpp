#include "html_check.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace assetgen {
namespace {

struct Attribute {
  std::string name;  // lower case
  std::string value;
};

struct Tag {
  std::string name;  // lower case; starts with "/" for an end tag
  std::vector<Attribute> attributes;
  std::size_t end = 0;  // just past the ">"
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::size_t skip_spaces(std::string_view html, std::size_t at) {
  while (at < html.size() && is_space(html[at])) ++at;
  return at;
}

// Reads the tag that starts at `at` (just past "<"); attributes are read the
// way browsers do: names up to space, "=", ">" or "/", values quoted or bare.
Tag read_tag(std::string_view html, std::size_t at) {
  Tag tag;
  std::size_t i = at;
  while (i < html.size() && !is_space(html[i]) && html[i] != '>' && !(html[i] == '/' && i > at)) ++i;
  tag.name = lower(html.substr(at, i - at));
  while (i < html.size()) {
    i = skip_spaces(html, i);
    if (i >= html.size()) break;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (html[i] == '/') {
      ++i;
      continue;
    }
    std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    Attribute attribute{lower(html.substr(name_start, i - name_start)), {}};
    i = skip_spaces(html, i);
    if (i < html.size() && html[i] == '=') {
      i = skip_spaces(html, i + 1);
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        char quote = html[i];
        std::size_t close = html.find(quote, i + 1);
        if (close == std::string_view::npos) close = html.size();
        attribute.value = std::string(html.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        std::size_t value_start = i;
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
        attribute.value = std::string(html.substr(value_start, i - value_start));
      }
    }
    tag.attributes.push_back(std::move(attribute));
  }
  tag.end = html.size();
  return tag;
}

bool has(const Tag& tag, std::string_view name) {
  return std::ranges::any_of(tag.attributes, [&](const Attribute& a) { return a.name == name; });
}

std::string at_line(std::string_view html, std::size_t offset, std::string_view what) {
  auto line = std::count(html.begin(), html.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
  return "line " + std::to_string(line) + ": " + std::string(what);
}

std::optional<std::string> offence(const Tag& tag, std::string_view html, std::size_t start) {
  if (tag.name == "style") return at_line(html, start, "a <style> element (move it into a style sheet)");
  for (const Attribute& a : tag.attributes) {
    if (a.name == "style") return at_line(html, start, "a style= attribute (use a class)");
    if (a.name.size() > 2 && a.name.starts_with("on"))
      return at_line(html, start, "an inline event handler " + a.name + "= (register it from the script module)");
    std::string value = lower(a.value);
    value.erase(0, value.find_first_not_of(" \t\n\r\f"));
    if (value.starts_with("javascript:")) return at_line(html, start, "a javascript: address in " + a.name + "=");
  }
  if (tag.name == "script") {
    if (!has(tag, "src")) return at_line(html, start, "an inline script (load it with src= from the page folder)");
    std::size_t close = lower(html.substr(tag.end)).find("</script");
    std::string_view body = html.substr(tag.end, close == std::string::npos ? std::string_view::npos : close);
    if (std::ranges::any_of(body, [](char c) { return !is_space(c); }))
      return at_line(html, start, "an inline script body inside a <script src=…>");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_html(std::string_view html) {
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i, 4) == "<!--") {
      std::size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 3;
      continue;
    }
    if (i + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
      ++i;
      continue;
    }
    Tag tag = read_tag(html, i + 1);
    if (auto found = offence(tag, html, i)) return found;
    i = tag.end;
  }
  return std::nullopt;
}

}  // namespace assetgen
