/*
 * Parses minisign public keys and signatures and checks them with OpenSSL. Callers first turn the
 * texts into a `PublicKey` and a `Signature`, then pass both to `verify` with the package bytes.
 * Two Ed25519 signatures are involved: one over the package or its hash, and a global one over the
 * first signature and the trusted comment. `verify` accepts only if both hold, while
 * `verify_comment` can check the second without the package. Malformed input gives nullopt from
 * the parsers, and failed checks give an error text.
 */
#include "main/update/signature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace app::update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::array<std::uint8_t, 2> ed25519_tag{'E', 'd'};
constexpr std::array<std::uint8_t, 2> prehashed_tag{'E', 'D'};
// Both binary layouts begin with a two-byte algorithm tag and an eight-byte key id. A 32-byte key
// then makes 42 bytes in all, and a 64-byte signature makes 74.
constexpr std::size_t public_key_bytes = 2 + 8 + 32;
constexpr std::size_t signature_bytes = 2 + 8 + 64;
// A trusted comment is one short line; minisign limits it to about 1 KiB.
constexpr std::size_t max_comment_bytes = 1024;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The lines of a text, each without its line end ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line end adds no empty line, so
  // "a\r\nb\n" gives just "a" and "b"; the exact line counts tested by the parsers rely on this.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t, 64> sig, std::span<const std::uint8_t> msg) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here and takes
  // the whole message in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int size = 0;
  // The reported size must be the full 64 bytes, or the digest is not used.
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_blake2b512(), nullptr) != 1 || size != out.size())
    return std::nullopt;
  return out;
}

// Copies exactly N bytes without a bounds check, so callers must test the size of the source
// first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::span<const std::uint8_t> from) {
  std::copy_n(from.begin(), N, to.begin());
}

}  // namespace

// Strict decoder: the text must be non-empty, a multiple of four long, and free of spaces and line
// ends. Each group of four characters carries 24 bits, written out as three bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = text.ends_with("==") ? 2 : (text.ends_with('=') ? 1 : 0);
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Padding counts as zero bits only in the last one or two places; an "=" elsewhere has no
    // value and fails the decoding.
    bool pad = i >= text.size() - padding;
    int v = pad ? 0 : base64_value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
    }
  }
  // Drops the bytes that came from padding. "TWE=" decodes to 4D 61 00, and removing one byte
  // leaves "Ma".
  out.resize(out.size() - padding);
  return out;
}

// Base64 is undone twice: the argument is a whole encoded key file, and the second line of that
// file is itself base64 holding the tag, id and key.
std::optional<PublicKey> parse_public_key(std::string_view base64_text) {
  auto file = base64_decode(base64_text);
  if (!file) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return std::nullopt;
  auto raw = base64_decode(lines[1]);
  // Keys carry only the "Ed" tag; "ED" is accepted solely in signatures, where it marks a
  // prehashed package.
  if (!raw || raw->size() != public_key_bytes || !std::equal(ed25519_tag.begin(), ed25519_tag.end(), raw->begin()))
    return std::nullopt;
  PublicKey key;
  copy_into(key.id, std::span(*raw).subspan(2, 8));
  copy_into(key.key, std::span(*raw).subspan(10, 32));
  return key;
}

// Expects exactly four lines: untrusted comment, signature, trusted comment, global signature. The
// first line is checked for its prefix and then dropped, since neither signature covers it.
std::optional<Signature> parse_signature(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return std::nullopt;
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // Fixes both sizes before the subspans and copies below, which depend on them.
  if (!raw || raw->size() != signature_bytes || !global || global->size() != 64) return std::nullopt;
  Signature sig;
  if (std::equal(prehashed_tag.begin(), prehashed_tag.end(), raw->begin())) {
    sig.prehashed = true;
  } else if (!std::equal(ed25519_tag.begin(), ed25519_tag.end(), raw->begin())) {
    return std::nullopt;
  }
  copy_into(sig.id, std::span(*raw).subspan(2, 8));
  copy_into(sig.signature, std::span(*raw).subspan(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  if (sig.trusted_comment.size() > max_comment_bytes) return std::nullopt;
  copy_into(sig.global_signature, std::span(*global));
  return sig;
}

// Rebuilds the signed message as the 64 signature bytes followed directly by the comment without
// its prefix. A 30-byte comment thus gives a 94-byte message, and changing either part makes the
// check fail.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
  if (sig.id != key.id) return std::unexpected("the package was signed with another key");
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key, sig.global_signature, signed_comment))
    return std::unexpected("the signature's trusted comment does not verify");
  return {};
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> data) {
  // The id only tells which key was meant and gives a clearer error; the proof comes from the
  // signature checks.
  if (sig.id != key.id) return std::unexpected("the package was signed with another key");
  bool good = false;
  if (sig.prehashed) {
    // A prehashed signature covers the 64-byte BLAKE2b digest rather than the data. If hashing
    // fails, `good` stays false and the package is refused.
    auto digest = blake2b512(data);
    good = digest && ed25519_verify(key, sig.signature, *digest);
  } else {
    good = ed25519_verify(key, sig.signature, data);
  }
  if (!good) return std::unexpected("the package's signature does not verify");
  // A good package signature is not enough: the trusted comment must verify too before success is
  // returned.
  return verify_comment(key, sig);
}

}  // namespace app::update
