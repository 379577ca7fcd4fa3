#include "store/sealing.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace store {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// EVP takes int lengths: feed large buffers in slices well below INT_MAX.
constexpr std::size_t slice = std::size_t{1} << 30;

template <class Update>
bool update_in_slices(Update&& update, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    int len = static_cast<int>(std::min(slice, n - done));
    int written = 0;
    if (!update(out + done, &written, in + done, len) || written != len) return false;
    done += static_cast<std::size_t>(len);
  }
  return true;
}

}  // namespace

namespace {

// Encrypts n bytes from `in` to `out` (which may be the same place) under a
// fresh nonce written to `nonce`, and writes the tag to `tag`.
std::expected<void, std::string> encrypt(const Key& key, std::uint8_t* nonce, const std::uint8_t* in,
                                         std::uint8_t* out, std::size_t n, std::uint8_t* tag) {
  if (n > max_plaintext) return std::unexpected(std::string("too large to seal"));
  if (!random_bytes({nonce, nonce_size})) return std::unexpected(std::string("the random source failed"));
  auto ctx = new_ctx();
  int final_len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            update_in_slices(
                [&](std::uint8_t* o, int* w, const std::uint8_t* i, int l) {
                  return EVP_EncryptUpdate(ctx.get(), o, w, i, l) == 1;
                },
                in, out, n) &&
            EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) == 1;
  if (!ok) return std::unexpected(std::string("sealing failed"));
  return {};
}

}  // namespace

std::expected<Bytes, std::string> seal(const Key& key, std::span<const std::uint8_t> plaintext) {
  Bytes out(plaintext.size() + seal_overhead);
  std::uint8_t* body = out.data() + nonce_size;
  auto sealed = encrypt(key, out.data(), plaintext.data(), body, plaintext.size(), body + plaintext.size());
  if (!sealed) return std::unexpected(sealed.error());
  return out;
}

std::expected<void, std::string> seal_in_place(const Key& key, Bytes& framed) {
  if (framed.size() < seal_overhead) return std::unexpected(std::string("no room to seal"));
  std::size_t n = framed.size() - seal_overhead;
  std::uint8_t* body = framed.data() + nonce_size;
  return encrypt(key, framed.data(), body, body, n, body + n);
}

namespace {

// Decrypts n bytes from `in` to `out` (which may be the same place) and
// checks the tag; on a mismatch `out` is wiped.
bool decrypt(const Key& key, const std::uint8_t* nonce, const std::uint8_t* in, std::uint8_t* out, std::size_t n,
             const std::uint8_t* tag_in) {
  // EVP wants a writable tag buffer; copy it rather than cast away const.
  std::uint8_t tag[tag_size];
  std::copy_n(tag_in, tag_size, tag);
  auto ctx = new_ctx();
  int final_len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            update_in_slices(
                [&](std::uint8_t* o, int* w, const std::uint8_t* i, int l) {
                  return EVP_DecryptUpdate(ctx.get(), o, w, i, l) == 1;
                },
                in, out, n) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1 &&
            // The tag comparison inside EVP is constant-time.
            EVP_DecryptFinal_ex(ctx.get(), out + n, &final_len) == 1;
  // Never hand back a byte of a message that did not authenticate.
  if (!ok) wipe(std::span<std::uint8_t>(out, n));
  return ok;
}

bool plausible(std::size_t sealed_size) {
  return sealed_size >= seal_overhead && sealed_size - seal_overhead <= max_plaintext;
}

}  // namespace

std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed) {
  if (!plausible(sealed.size())) return std::nullopt;
  std::size_t n = sealed.size() - seal_overhead;
  const std::uint8_t* body = sealed.data() + nonce_size;
  Bytes plain(n);
  if (!decrypt(key, sealed.data(), body, plain.data(), n, body + n)) return std::nullopt;
  return plain;
}

std::optional<Bytes> open_in_place(const Key& key, Bytes sealed) {
  if (!plausible(sealed.size())) return std::nullopt;
  std::size_t n = sealed.size() - seal_overhead;
  std::uint8_t* body = sealed.data() + nonce_size;
  if (!decrypt(key, sealed.data(), body, body, n, body + n)) return std::nullopt;
  std::memmove(sealed.data(), body, n);
  sealed.resize(n);
  return sealed;
}

}  // namespace store
