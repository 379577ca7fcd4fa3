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
#include "base/runtime.hpp"
#include "main/update/pending.hpp"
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

// A value behind its own mutex. `with` holds the lock only for `fn`.
template <class T>
class Guarded {
 public:
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  T get() const
    requires std::copy_constructible<T>
  {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct Desk {
  Desk(std::unique_ptr<api::Api> service, store::Store local_store, std::unique_ptr<rec::Mics> mic_list)
      : service(std::move(service)), local_store(std::move(local_store)), mic_list(std::move(mic_list)) {}
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Never changed after setup: read without a lock.
  const std::unique_ptr<api::Api> service;
  const store::Store local_store;

  Guarded<std::optional<LiveVisit>> live;
  std::atomic<std::size_t> expired_count{0};
  Guarded<std::optional<std::string>> last_sent;
  // Visit folders uploaded but not deleted (a store that cannot be changed):
  // never sent again while the process runs.
  Guarded<std::set<std::filesystem::path>> delivered;
  const std::unique_ptr<rec::Mics> mic_list;
  Guarded<std::unique_ptr<rec::MicCheck>> mic_check;
  Guarded<std::optional<bool>> disk_encrypted;
  Guarded<std::optional<PendingUpdate>> pending_update;
  Guarded<std::optional<rt::Task<void>>> rec_task;

  std::atomic<bool> is_sending{false};
  std::atomic<bool> is_kicking{false};
  // A kick arrived after the running sender last listed the store: the
  // sender runs again instead of stopping, so no kick is ever lost.
  std::atomic<bool> kick_pending{false};
  std::atomic<bool> was_recovered{false};
  std::atomic<bool> is_quitting{false};
  std::atomic<bool> is_starting{false};
  std::atomic<bool> is_updating{false};
};

}  // namespace app
