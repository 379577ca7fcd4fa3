// The updater's part of Desk: the release the start-up check found, and the
// one install that may run at a time.
#pragma once

#include <atomic>
#include <optional>

#include "base/guarded.hpp"
#include "main/update/pending.hpp"

namespace app {

struct UpdaterState {
  Guarded<std::optional<PendingUpdate>> pending;
  // An install runs; no recording starts meanwhile.
  std::atomic<bool> is_updating{false};
};

}  // namespace app
