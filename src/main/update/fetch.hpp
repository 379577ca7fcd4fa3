// How the updater reads the manifest and the package: HTTPS only, the
// certificate verified, no redirects, and never more than a cap of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app::update {

using Bytes = std::vector<std::uint8_t>;

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The body of a 200 answer, or why there is none.
  virtual std::expected<Bytes, std::string> get(const std::string& url, std::size_t max_bytes) = 0;
};

class CurlFetcher final : public Fetcher {
 public:
  // `ca_bundle` replaces the system's roots (tests serve a certificate of their own).
  explicit CurlFetcher(std::optional<std::filesystem::path> ca_bundle = std::nullopt)
      : ca_bundle_(std::move(ca_bundle)) {}
  std::expected<Bytes, std::string> get(const std::string& url, std::size_t max_bytes) override;

 private:
  std::optional<std::filesystem::path> ca_bundle_;
};

}  // namespace app::update
