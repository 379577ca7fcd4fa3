// Desk: the one piece of shared state, created by setup and kept for the life
// of the process.
//
// Locking: never hold two of Desk's mutexes at once. The only nested locks
// take `live` first, then a mutex inside the running recording. The recording
// thread takes no lock of Desk, so holders of `live` may join it.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "api/api.hpp"
#include "base/guarded.hpp"
#include "base/runtime.hpp"
#include "main/clipboard_copy.hpp"
#include "main/desk/sender_state.hpp"
#include "main/desk/updater_state.hpp"
#include "rec/mic_check.hpp"
#include "rec/mics.hpp"
#include "rec/recording.hpp"
#include "store/store.hpp"
#include "store/unsent.hpp"

namespace app {

// The running visit: its recording and its folder in the store.
struct LiveVisit {
  std::unique_ptr<rec::Recording> recording;
  store::Unsent unsent;
};

struct Desk {
  Desk(std::unique_ptr<api::Api> service, store::Store local_store, std::unique_ptr<rec::Mics> mic_list)
      : service(std::move(service)), local_store(std::move(local_store)), mic_list(std::move(mic_list)) {}
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Never changed after setup: read without a lock.
  const std::unique_ptr<api::Api> service;
  const store::Store local_store;

  base::Guarded<std::optional<LiveVisit>> live;
  std::atomic<std::size_t> expired_count{0};
  base::Guarded<std::optional<std::string>> last_sent;
  // Visit folders uploaded but not deleted (a store that cannot be changed):
  // never sent again while the process runs.
  base::Guarded<std::set<std::filesystem::path>> delivered;
  const std::unique_ptr<rec::Mics> mic_list;
  base::Guarded<std::unique_ptr<rec::MicCheck>> mic_check;
  base::Guarded<std::optional<bool>> disk_encrypted;
  base::Guarded<std::optional<base::Task<void>>> rec_task;
  SenderState sender;
  UpdaterState updater;
  // copy_note's pending clear of the clipboard.
  const std::shared_ptr<ClipboardClear> clipboard_clear = std::make_shared<ClipboardClear>();

  std::atomic<bool> was_recovered{false};
  std::atomic<bool> is_quitting{false};
  // A recording's start runs (held through a FlagGuard).
  std::atomic<bool> is_starting{false};
};

}  // namespace app
