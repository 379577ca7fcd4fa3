// The self-update: one check at start for a newer release, and its install
// on the clinician's request, only while the client is idle.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/handle.hpp"
#include "main/core.hpp"
#include "main/desk/updater_state.hpp"
#include "main/update/fetch.hpp"
#include "main/update/signature.hpp"

namespace app {

struct Desk;

namespace update {

inline constexpr std::string_view manifest_path = "/download/latest.json";
inline constexpr std::size_t max_manifest_bytes = 64 * 1024;
inline constexpr std::size_t max_package_bytes = 256 * 1024 * 1024;

struct Config {
  std::string manifest_url;
  // The Base64 text of the minisign public key file that signs releases.
  std::string public_key;
  std::string running_version;
  // The file an install replaces and the restart runs.
  std::filesystem::path executable;
  std::string platform;
  std::size_t max_package = max_package_bytes;
};

// The settings of this build: the web host's manifest, the built-in key,
// the running version and this program's own file.
std::expected<Config, std::string> production_config();

class Updater {
 public:
  // Fails when the configured key is empty or malformed: updates are off.
  static std::expected<Updater, std::string> build(Config config, std::shared_ptr<Fetcher> fetcher);

  // The release the manifest offers when it is strictly newer than this one
  // and its signature's trusted comment, signed with the release key, names
  // its version and this platform. No package is downloaded.
  std::expected<std::optional<PendingUpdate>, std::string> check() const;
  // Checks the trusted comment again, downloads the package, verifies its
  // signature, and only then replaces the executable.
  std::expected<void, std::string> install(const PendingUpdate& release) const;
  const Config& config() const { return config_; }

 private:
  // The release's signature when its trusted comment verifies and is
  // "tallowmere <version> <platform>" for this release.
  std::expected<Signature, std::string> signature_naming(const PendingUpdate& release) const;

  Updater(Config config, PublicKey key, std::shared_ptr<Fetcher> fetcher)
      : config_(std::move(config)), key_(key), fetcher_(std::move(fetcher)) {}

  Config config_;
  PublicKey key_;
  std::shared_ptr<Fetcher> fetcher_;
};

}  // namespace update

// Where check_update and install_update get their updater and their restart.
struct UpdaterSource {
  std::function<std::expected<update::Updater, std::string>()> build;
  // Runs the installed program in place of this one; returns only on failure.
  std::function<std::string(const std::filesystem::path&)> restart;
};
UpdaterSource production_updater();

inline constexpr const char* update_busy = "Finish and send the visit first, then update.";
inline constexpr const char* update_failed = "The update didn't download. Check your connection and try again.";
// The executable was replaced but the program was not restarted into it.
inline constexpr const char* update_installed = "The update is installed. It starts the next time you open Tallowmere.";

// No visit recording or being started, and none waiting for upload.
bool is_idle(Desk& desk);

void check_update(Core& core, const UpdaterSource& source);
base::Answer install_update(Desk& desk, const UpdaterSource& source);

}  // namespace app
