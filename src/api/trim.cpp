#include "api/trim.hpp"

#include <array>
#include <cstdint>

namespace api {
namespace {

// The White_Space code points other than ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> wide_spaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the white space at the start of `text`, or 0.
std::size_t space_at_start(std::string_view text) {
  if (!text.empty() && ascii_space(text.front())) return 1;
  for (std::string_view space : wide_spaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t space_at_end(std::string_view text) {
  if (!text.empty() && ascii_space(text.back())) return 1;
  for (std::string_view space : wide_spaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

}  // namespace

std::string trim(std::string_view text) {
  while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
  return std::string(text);
}

}  // namespace api
