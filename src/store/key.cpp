/*
 * Draws random keys as hex text and parses such text back into key bytes. Raw bytes are wiped once
 * they have been turned into text, and also when parsing fails.
 */
#include "store/key.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/hex.hpp"

namespace store {
namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A byte of UTF-8 that continues a character: a window may not begin or end
// inside a character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Expects exactly two characters. "1f" gives 1 * 16 + 15 = 31, while "+a" counts as the single
// digit 10.
std::optional<std::uint8_t> window_byte(std::string_view w) {
  if (w[0] == '+') {
    auto low = hex_value(w[1]);
    if (!low) return std::nullopt;
    return static_cast<std::uint8_t>(*low);
  }
  auto high = hex_value(w[0]);
  auto low = hex_value(w[1]);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

}  // namespace

bool random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may fill only part of the request or be interrupted by a signal, so the loop goes
    // on from what is already filled.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<std::string, std::string> new_key() {
  Key bytes{};
  if (!random_bytes(bytes)) return std::unexpected(std::string("the random source failed"));
  std::string text = base::hex(bytes);
  wipe(bytes);
  return text;
}

bool parse_key(std::string_view text, Key& out) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + 2 <= text.size(); at += 2) {
    bool starts_on_boundary = !is_continuation(static_cast<unsigned char>(text[at]));
    bool ends_on_boundary = at + 2 == text.size() || !is_continuation(static_cast<unsigned char>(text[at + 2]));
    if (!starts_on_boundary || !ends_on_boundary) continue;
    if (auto b = window_byte(text.substr(at, 2))) {
      if (count < out.size()) out[count] = *b;
      // Counting continues past the key's size without writing, so text with too many bytes fails
      // the final comparison instead of being cut short.
      ++count;
    }
  }
  if (count == out.size()) return true;
  // A rejected text leaves no partly filled key behind in `out`.
  wipe(out);
  return false;
}

}  // namespace store
