// The store key: 32 bytes in memory, 64 lower-case hex characters in the
// keychain. Every key and every nonce comes from the kernel's random source;
// when that source fails nothing is made up in its place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace store {

using Key = std::array<std::uint8_t, 32>;

// Fills `out` from the kernel's random source; false when it could not.
bool random_bytes(std::span<std::uint8_t> out);

// A fresh key as its 64-character text, or why none could be made.
std::expected<std::string, std::string> new_key();

// The 32 bytes of a key text, or none. Lenient on purpose: windows of two
// bytes that are not a hex byte are skipped, so only the count decides.
std::optional<Key> parse_key(std::string_view text);

}  // namespace store
