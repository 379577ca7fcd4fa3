#include "main/update/version.hpp"

#include <algorithm>
#include <charconv>

namespace app::update {
namespace {

// The version is shown to the clinician as it stands: short, and nothing in
// it but the characters of a version.
constexpr std::size_t max_version_chars = 64;

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a);
  bool b_num = all_digits(b);
  if (a_num && b_num) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numbers come before words
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Dot-separated identifiers of letters, digits and "-", none empty.
bool identifiers(std::string_view s) {
  return std::ranges::all_of(split(s, '.'), [](std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, identifier_char);
  });
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.size() > max_version_chars) return std::nullopt;
  std::size_t plus = text.find('+');
  // Build metadata takes no part in the order, but it is shown all the same.
  if (plus != std::string_view::npos && !identifiers(text.substr(plus + 1))) return std::nullopt;
  text = text.substr(0, plus);
  std::size_t dash = text.find('-');
  std::vector<std::string_view> core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version v{*major, *minor, *patch, {}};
  if (dash == std::string_view::npos) return v;
  for (std::string_view id : split(text.substr(dash + 1), '.')) {
    if (id.empty() || !std::ranges::all_of(id, identifier_char)) return std::nullopt;
    if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    v.pre.emplace_back(id);
  }
  return v;
}

int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release follows every pre-release of the same number.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = parse_version(candidate);
  auto b = parse_version(running);
  return a && b && compare(*a, *b) > 0;
}

}  // namespace app::update
