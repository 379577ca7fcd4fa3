// The store key: 32 bytes in memory, 64 lower-case hex characters in the
// keychain. Every key and every nonce comes from the kernel's random source;
// when that source fails nothing is made up in its place.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace store {

using Key = std::array<std::uint8_t, 32>;

// The store key as the program holds it: one page of its own, locked so it
// is never swapped out, left out of core dumps, and wiped when the last
// holder lets go. The store and every visit share this one copy.
using SharedKey = std::shared_ptr<const Key>;

// A fresh such page holding a key of zeros, to be filled where it lies.
std::shared_ptr<Key> locked_key();

// Overwrites secret bytes in a way no compiler leaves out.
void wipe(std::span<std::uint8_t> bytes);
// The same for every byte a text has room for.
void wipe(std::string& text);

// Fills `out` from the kernel's random source; false when it could not.
bool random_bytes(std::span<std::uint8_t> out);

// A fresh key as its 64-character text, or why none could be made.
std::expected<std::string, std::string> new_key();

// Writes the 32 bytes of a key text into `out`; false, with `out` wiped,
// when the text holds no key. Lenient on purpose: windows of two bytes that
// are not a hex byte are skipped, so only the count decides. The bytes go
// straight to `out`: no other buffer ever holds them.
bool parse_key(std::string_view text, Key& out);

}  // namespace store
