#include "main/update/update.hpp"

#include "base/flag_guard.hpp"
#include "main/background.hpp"
#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/update/manifest.hpp"
#include "main/update/replace.hpp"
#include "main/update/restart.hpp"
#include "main/update/version.hpp"
#include "settings.hpp"

namespace app {
namespace update {

std::expected<Config, std::string> production_config() {
  // Read once, at the start-up check: after an install replaced the file,
  // the kernel names the running one as deleted.
  static const std::optional<std::filesystem::path> self = own_executable();
  if (!self) return std::unexpected("the program's own file is unknown");
  return Config{
      .manifest_url = std::string(settings::web_host) + std::string(manifest_path),
      .public_key = settings::update_pubkey,
      .running_version = settings::version,
      .executable = *self,
      .platform = std::string(platform_key()),
  };
}

std::expected<Updater, std::string> Updater::build(Config config, std::shared_ptr<Fetcher> fetcher) {
  std::optional<PublicKey> key = parse_public_key(config.public_key);
  if (!key) return std::unexpected("no usable update key: updates are off");
  return Updater(std::move(config), *key, std::move(fetcher));
}

std::expected<std::optional<PendingUpdate>, std::string> Updater::check() const {
  auto body = fetcher_->get(config_.manifest_url, max_manifest_bytes);
  if (!body) return std::unexpected(body.error());
  std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  auto release = parse_manifest(text, config_.platform);
  if (!release) return std::unexpected(release.error());
  if (!is_newer(release->version, config_.running_version)) return std::optional<PendingUpdate>();
  // The version goes into every clinician's window: only one the release
  // key signed, for this platform, is ever shown.
  if (auto named = signature_naming(*release); !named) return std::unexpected(named.error());
  return std::optional<PendingUpdate>(std::move(*release));
}

std::expected<Signature, std::string> Updater::signature_naming(const PendingUpdate& release) const {
  std::optional<Signature> signature = parse_signature(release.signature);
  if (!signature) return std::unexpected("the release's signature is malformed");
  if (auto good = verify_comment(key_, *signature); !good) return std::unexpected(good.error());
  // The manifest is not signed, the trusted comment is: without this an old
  // release or another platform's build could be offered under any version.
  if (signature->trusted_comment != release_comment(release.version, config_.platform))
    return std::unexpected("the signature is for another release or platform");
  return std::move(*signature);
}

std::expected<void, std::string> Updater::install(const PendingUpdate& release) const {
  if (!is_newer(release.version, config_.running_version)) return std::unexpected("the release is not newer");
  auto signature = signature_naming(release);
  if (!signature) return std::unexpected(signature.error());
  auto package = fetcher_->get(release.url, config_.max_package);
  if (!package) return std::unexpected(package.error());
  // Nothing on disk changes before the package itself is known to be ours.
  if (auto good = verify(key_, *signature, *package); !good) return std::unexpected(good.error());
  return replace_executable(config_.executable, *package);
}

}  // namespace update

UpdaterSource production_updater() {
  return UpdaterSource{
      .build = []() -> std::expected<update::Updater, std::string> {
        auto config = update::production_config();
        if (!config) return std::unexpected(config.error());
        return update::Updater::build(std::move(*config), std::make_shared<update::CurlFetcher>());
      },
      .restart = update::restart_with,
  };
}

bool is_idle(Desk& desk) {
  // `live` stays held while the store is listed, so no visit can enter or
  // leave it in between.
  return desk.live.with([&](std::optional<LiveVisit>& live) {
    bool recording = live.has_value();
    bool starting = desk.is_starting.load();
    std::size_t waiting = desk.local_store.waiting().size();
    return !recording && !starting && waiting == 0;
  });
}

void check_update(Core& core, const UpdaterSource& source) {
  Desk* desk = core.desk();
  if (desk == nullptr) return;
  // Every failure here is silent: no connection, no key, no manifest.
  auto updater = source.build();
  if (!updater) return;
  auto found = updater->check();
  if (!found || !*found) return;
  std::string version = (*found)->version;
  desk->updater.pending.set(std::move(**found));
  core.emit("update", base::Json(version));
}

void check_update(Core& core) { check_update(core, production_updater()); }

base::Answer install_update(Desk& desk, const UpdaterSource& source) {
  if (!is_idle(desk)) return std::unexpected(update_busy);
  std::optional<PendingUpdate> release = desk.updater.pending.get();
  if (!release) return std::unexpected("no_update");
  base::FlagGuard updating(desk.updater.is_updating);
  if (!updating.held()) return base::Json(nullptr);  // the install under way goes on
  // From here on no recording starts; one that began since the look above
  // is caught now, before anything is downloaded or written.
  if (!is_idle(desk)) return std::unexpected(update_busy);

  auto updater = source.build();
  std::expected<void, std::string> installed =
      updater ? updater->install(*release) : std::expected<void, std::string>(std::unexpected(updater.error()));
  if (!installed) return std::unexpected(update_failed);
  // The new version is in place whatever happens now. A recording that
  // slipped in while its start was deciding is never cut off by a restart.
  if (is_idle(desk)) {
    std::string why_not = source.restart(updater->config().executable);
    (void)why_not;  // the restart returns only when it failed
  }
  return std::unexpected(update_installed);
}

namespace cmd {

base::Answer install_update(Call& call) { return app::install_update(*call.desk, production_updater()); }

}  // namespace cmd
}  // namespace app
