/*
 * Checks an id as a whole and returns it unchanged or refuses it; nothing is trimmed or escaped.
 */
#include "base/safe.hpp"

#include <algorithm>

namespace base {
namespace {

constexpr std::size_t max_id = 64;

// Compares ranges directly, so the locale plays no part.
bool id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<std::string, std::string> safe(std::string_view id) {
  if (id.empty() || id.size() > max_id || !std::ranges::all_of(id, id_char)) return std::unexpected(bad_id);
  return std::string(id);
}

}  // namespace base
