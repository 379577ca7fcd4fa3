// The sealed-file layout: a 12-byte nonce, the AES-256-GCM ciphertext (as
// long as the plaintext) and the 16-byte tag. No header, no version: the whole
// file is one GCM message with empty associated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/key.hpp"

namespace store {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t seal_overhead = nonce_size + tag_size;
// GCM's limit for one message under one nonce: 2^32 - 2 blocks of 16 bytes.
inline constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 36) - 32;

// Fails only when the random source gives no nonce or the plaintext is
// beyond GCM's limit; a nonce is never made up or reused.
std::expected<Bytes, std::string> seal(const Key& key, std::span<const std::uint8_t> plaintext);

// Seals a buffer laid out as the sealed file will be: `framed` holds 12
// bytes of room, the plaintext, and 16 bytes of room. The plaintext is
// encrypted where it lies and nonce and tag fill the room, so a recording
// is sealed without a second copy of it in memory.
std::expected<void, std::string> seal_in_place(const Key& key, Bytes& framed);

// The plaintext, or none for anything short, oversized or not authentic.
// Deliberately silent about which.
std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed);
// The same, decrypting in the buffer it is given: no second copy in memory.
std::optional<Bytes> open_in_place(const Key& key, Bytes sealed);

}  // namespace store
