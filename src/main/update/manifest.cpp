/*
 * Reads the update manifest and picks out the release for one platform. `parse_manifest` checks
 * version, package entry, address and signature text in turn, and the first failure is returned as
 * the reason. Nothing here checks the signature itself; only its presence and size are tested.
 */
#include "main/update/manifest.hpp"

#include "base/answer.hpp"
#include "main/update/version.hpp"

namespace app::update {
namespace {

// A signature file is four short lines.
constexpr std::size_t max_signature_bytes = 4096;

// Treats a missing key and a value of another type alike, as null. The pointer looks into
// `object`, so it is valid only while that JSON value lives unchanged.
const base::Json* string_at(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

}  // namespace

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// Joins the parts with single spaces, so version 1.1.0 on linux-x86_64 gives a text ending in
// "1.1.0 linux-x86_64".
std::string release_comment(std::string_view version, std::string_view platform) {
  std::string comment = "tallowmere ";
  comment.append(version).append(" ").append(platform);
  return comment;
}

std::expected<PendingUpdate, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into an ordinary error.
  base::Json manifest = base::Json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected("the manifest is not a JSON object");
  const base::Json* version = string_at(manifest, "version");
  if (!version || !parse_version(version->get<std::string>())) return std::unexpected("the manifest has no version");

  auto packages = manifest.find("packages");
  if (packages == manifest.end() || !packages->is_object()) return std::unexpected("the manifest lists no packages");
  auto package = packages->find(std::string(platform));
  if (package == packages->end() || !package->is_object()) return std::unexpected("no package for this platform");

  const base::Json* url = string_at(*package, "url");
  const base::Json* signature = string_at(*package, "signature");
  if (!url || !url->get<std::string>().starts_with("https://")) return std::unexpected("the package is not on https");
  if (!signature || signature->get<std::string>().empty() || signature->get<std::string>().size() > max_signature_bytes)
    return std::unexpected("the package has no signature");
  // The strings are copied out because the pointers refer to `manifest`, which ends with this
  // function.
  return PendingUpdate{version->get<std::string>(), url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace app::update
