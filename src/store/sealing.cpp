#include "store/sealing.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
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

std::expected<Bytes, std::string> seal(const Key& key, std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > max_plaintext) return std::unexpected(std::string("too large to seal"));
  Bytes out(plaintext.size() + seal_overhead);
  std::uint8_t* nonce = out.data();
  std::uint8_t* body = nonce + nonce_size;
  std::uint8_t* tag = body + plaintext.size();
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
                plaintext.data(), body, plaintext.size()) &&
            EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, tag) == 1;
  if (!ok) return std::unexpected(std::string("sealing failed"));
  return out;
}

std::optional<Bytes> open(const Key& key, std::span<const std::uint8_t> sealed) {
  if (sealed.size() < seal_overhead) return std::nullopt;
  std::size_t n = sealed.size() - seal_overhead;
  if (n > max_plaintext) return std::nullopt;
  const std::uint8_t* nonce = sealed.data();
  const std::uint8_t* body = nonce + nonce_size;
  // EVP wants a writable tag buffer; copy it rather than cast away const.
  std::uint8_t tag[tag_size];
  std::copy_n(body + n, tag_size, tag);

  Bytes plain(n);
  auto ctx = new_ctx();
  int final_len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            update_in_slices(
                [&](std::uint8_t* o, int* w, const std::uint8_t* i, int l) {
                  return EVP_DecryptUpdate(ctx.get(), o, w, i, l) == 1;
                },
                body, plain.data(), n) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1 &&
            // The tag comparison inside EVP is constant-time.
            EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &final_len) == 1;
  if (!ok) {
    // Never hand back a byte of a message that did not authenticate.
    std::fill(plain.begin(), plain.end(), 0);
    return std::nullopt;
  }
  return plain;
}

}  // namespace store
