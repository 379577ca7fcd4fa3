// Test-only pages read from a folder at start and served by the same rule as
// the embedded ones, so a fixture page gets the app's policy header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app_config.hpp"

namespace pagehost {

class FixturePages {
 public:
  // The table points into the files: moving keeps it valid, copying would not.
  FixturePages(FixturePages&&) = default;
  FixturePages(const FixturePages&) = delete;
  FixturePages& operator=(const FixturePages&) = delete;

  // Every file under `folder`, keyed "/" + its relative path.
  static std::expected<FixturePages, std::string> read(const std::filesystem::path& folder);

  // The table app::serve reads; the script hashes are the app's own.
  config::Assets assets() const;

 private:
  FixturePages() = default;
  struct File {
    std::string key;
    std::vector<std::uint8_t> stored;
    std::size_t size = 0;
  };
  std::vector<File> files_;
  std::vector<config::Asset> table_;
};

}  // namespace pagehost
