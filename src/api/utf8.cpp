/*
 * Checks bytes one sequence at a time, decoding each code point so that its range can be tested
 * too.
 */
#include "api/utf8.hpp"

#include <cstdint>

namespace api {

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto cont = [&](std::size_t at) { return at < n && (static_cast<std::uint8_t>(bytes[at]) & 0xC0) == 0x80; };
  while (i < n) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (!cont(i + k)) return false;
      cp = (cp << 6) | (static_cast<std::uint8_t>(bytes[i + k]) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is overlong; ED A0 80 decodes to the surrogate
    // 0xD800.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace api
