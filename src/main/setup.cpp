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

std::expected<void, std::string> setup(Core& core, const Startup& steps) {
  auto data_dir = steps.data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  std::filesystem::path visits = *data_dir / visits_folder;

  auto service = std::make_unique<api::Api>(steps.service_url, core.keychain());
  if (!service->usable()) return std::unexpected("the HTTPS client could not be built");
  service->on_signed_out = [&core] { emit_signed_out(core); };

  store::Store local_store = store::open_store(visits, core.keychain());
  auto desk = std::make_unique<Desk>(std::move(service), std::move(local_store), steps.system_mics());

  if (!desk->local_store.locked && recover_interrupted(desk->local_store)) desk->was_recovered = true;
  desk->expired_count = desk->local_store.expire(std::nullopt);
  std::size_t waiting = desk->local_store.waiting().size();

  Desk& placed = *desk;
  core.place(std::move(desk));

  if (auto tray = steps.tray(core); !tray) return std::unexpected(tray.error());
  if (waiting > 0) steps.kick(placed, core, core.runtime());
  steps.check_disk_encryption(core);
  core.runtime().detach([&core, check_update = steps.check_update] { check_update(core); });
  return {};
}

std::expected<base::CoreCalls*, std::string> start_core(std::unique_ptr<Core>& kept, base::Handle& shell,
                                                   const Startup& steps) {
  kept = std::make_unique<Core>(shell);
  if (auto ready = setup(*kept, steps); !ready) return std::unexpected(ready.error());
  return kept.get();
}

}  // namespace app
