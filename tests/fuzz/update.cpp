// What the update check reads from the network: the manifest, the minisign
// signature inside it, and the public key text the build carries, all read
// from any bytes. What parses writes back out and parses as itself, and only
// the one release this target's key signed ever verifies.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/update/manifest.hpp"
#include "main/update/signature.hpp"
#include "main/update/version.hpp"

namespace {

using namespace app::update;

// The key that signed the seeds' signatures, over the comment below only.
constexpr std::string_view key_text =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkIzMEFCMTJDODdENjc0MApSV1JBWjMzSUVxc3crOFVINVdPM2prMExoN3"
    "hSRThzL1N3M2NsY2NZN0dpenhxZitkMi9JSkhuMQo=";
constexpr std::string_view signed_comment = "tallowmere 1.1.0 linux-x86_64";

const PublicKey& seeds_key() {
  static const PublicKey key = [] {
    auto parsed = parse_public_key(key_text);
    if (!parsed) std::abort();
    return *parsed;
  }();
  return key;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

template <typename... Parts>
std::vector<std::uint8_t> joined(const Parts&... parts) {
  std::vector<std::uint8_t> out;
  (out.insert(out.end(), std::begin(parts), std::end(parts)), ...);
  return out;
}

void check_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  if (bytes->size() != text.size() / 4 * 3 - padding) std::abort();
  auto again = base64_decode(base64(*bytes));
  if (!again || *again != *bytes) std::abort();
}

void check_public_key(std::string_view text) {
  auto key = parse_public_key(text);
  if (!key) return;
  const std::string tag = "Ed";
  const std::string file = "untrusted comment: key\n" + base64(joined(tag, key->id, key->key)) + "\n";
  auto again = parse_public_key(base64(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
  if (!again || again->id != key->id || again->key != key->key) std::abort();
}

void check_signature(std::string_view text) {
  auto sig = parse_signature(text);
  if (!sig) return;
  const std::string tag = sig->prehashed ? "ED" : "Ed";
  const std::string file = "untrusted comment: signature\n" + base64(joined(tag, sig->id, sig->signature)) +
                           "\ntrusted comment: " + sig->trusted_comment + "\n" + base64(sig->global_signature) + "\n";
  auto again = parse_signature(file);
  if (!again || again->prehashed != sig->prehashed || again->id != sig->id || again->signature != sig->signature ||
      again->trusted_comment != sig->trusted_comment || again->global_signature != sig->global_signature)
    std::abort();
  // Ed25519 signatures cannot be bent into others: whatever verifies is the
  // comment the key signed, however the lines around it were changed.
  if (verify_comment(seeds_key(), *sig) && sig->trusted_comment != signed_comment) std::abort();
}

void check_version(std::string_view text) {
  auto v = parse_version(text);
  if (!v) {
    if (is_newer(text, "0.0.1") || is_newer("99999.0.0", text)) std::abort();
    return;
  }
  if (compare(*v, *v) != 0 || is_newer(text, text)) std::abort();
  for (std::string_view other : {"1.0.0", "1.0.0-rc.1", "1.1.0", "1.0.0-alpha.beta", "18446744073709551615.0.0"}) {
    const auto w = parse_version(other);
    if (!w) std::abort();
    const int ab = compare(*v, *w), ba = compare(*w, *v);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    if (is_newer(text, other) != (ab > 0)) std::abort();
  }
}

void check_manifest(std::string_view text) {
  auto release = parse_manifest(text, platform_key());
  if (!release) return;
  if (!parse_version(release->version) || !release->url.starts_with("https://") || release->signature.empty() ||
      release->signature.size() > 4096)
    std::abort();
  check_version(release->version);
  check_signature(release->signature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_manifest(text);
  check_signature(text);
  check_public_key(text);
  check_base64(text);
  // A version is one short line: a longer input says nothing more.
  if (size <= 80) check_version(text);
  return 0;
}
