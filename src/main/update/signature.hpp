// Release signatures in minisign's format: an Ed25519 key with an 8-byte key
// id, and a signature file of four lines (untrusted comment, signature,
// trusted comment, global signature over the signature and the trusted
// comment). Prehashed signatures ("ED") sign the BLAKE2b-512 of the file,
// legacy ones ("Ed") the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict standard Base64 (padding required, nothing else allowed).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The key as the build carries it: the Base64 text of minisign's two-line
// public key file. None when empty or malformed.
std::optional<PublicKey> parse_public_key(std::string_view base64_text);

// The text of a .minisig file.
std::optional<Signature> parse_signature(std::string_view text);

// The key id and the trusted comment's signature alone: all that can be
// checked before the package is downloaded.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig);

// Key id, then the package's signature, then the trusted comment's signature.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> data);

}  // namespace app::update
