#include "main/setup.hpp"

#include <system_error>

#include "main/desk/desk.hpp"
#include "store/files.hpp"

namespace app {
namespace {

constexpr const char* visits_folder = "visits";

// Visits cut off by the end of the last run; only with a lasting key, since
// anything sealed under a temporary one could never be opened again.
bool recover_interrupted(const store::Store& local_store) {
  bool recovered = false;
  for (const store::Unsent& visit : local_store.all()) {
    // A link in the recording's place counts too: recovery reads it as an
    // unreadable recording and deletes only the link.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(visit.dir() / store::files::recording, ec))) continue;
    if (visit.recover()) recovered = true;
  }
  return recovered;
}

}  // namespace

void emit_signed_out(base::Emitter& emitter) { emitter.emit("session", base::Json(false)); }

std::expected<void, std::string> setup(base::Handle& app, const Startup& steps) {
  auto data_dir = steps.data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  std::filesystem::path visits = *data_dir / visits_folder;

  auto service = std::make_unique<api::Api>(steps.service_url, app.keychain());
  if (!service->usable()) return std::unexpected("the HTTPS client could not be built");
  service->on_signed_out = [&app] { emit_signed_out(app); };

  store::Store local_store = store::open_store(visits, app.keychain());
  auto desk = std::make_unique<Desk>(std::move(service), std::move(local_store), steps.system_mics());

  if (!desk->local_store.locked && recover_interrupted(desk->local_store)) desk->was_recovered = true;
  desk->expired_count = desk->local_store.expire(std::nullopt);
  std::size_t waiting = desk->local_store.waiting().size();

  Desk& placed = *desk;
  app.manage(std::move(desk));

  if (auto tray = steps.tray(app); !tray) return std::unexpected(tray.error());
  if (waiting > 0) steps.kick(placed, app, app.runtime());
  steps.check_disk_encryption(app);
  app.runtime().detach([&app, check_update = steps.check_update] { check_update(app); });
  return {};
}

}  // namespace app
