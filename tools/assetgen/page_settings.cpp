#include "page_settings.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace assetgen {
namespace {

constexpr std::string_view placeholder_start = "@TALLOWMERE_";

bool plain_address_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~:/@+").find(c) != std::string_view::npos;
}

bool is_placeholder_name_char(char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::expected<void, std::string> check_page_settings(const PageSettings& settings) {
  for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{"web host", settings.web_host},
                                    {"support e-mail address", settings.support_email}}) {
    if (value.empty()) return std::unexpected("the " + std::string(name) + " is empty");
    if (!std::ranges::all_of(value, plain_address_char))
      return std::unexpected("the " + std::string(name) + " '" + value +
                             "' holds a character a page would not read as part of an address");
  }
  return {};
}

std::expected<std::string, std::string> fill_page_settings(std::string_view text, const PageSettings& settings) {
  const std::array<std::pair<std::string_view, const std::string&>, 2> values{{
      {"@TALLOWMERE_WEB_HOST@", settings.web_host},
      {"@TALLOWMERE_SUPPORT_EMAIL@", settings.support_email},
  }};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = text.find(placeholder_start, i);
    if (at == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, at - i);
    auto known = std::ranges::find_if(values, [&](const auto& v) { return text.substr(at).starts_with(v.first); });
    if (known != values.end()) {
      out += known->second;
      i = at + known->first.size();
      continue;
    }
    std::size_t end = at + placeholder_start.size();
    while (end < text.size() && is_placeholder_name_char(text[end])) ++end;
    if (end < text.size() && text[end] == '@')
      return std::unexpected("unknown setting " + std::string(text.substr(at, end + 1 - at)));
    out += placeholder_start;
    i = at + placeholder_start.size();
  }
  return out;
}

}  // namespace assetgen
