// The updater's part of Desk: the release the start-up check found, kept until
// the clinician installs it, and the one install that may run at a time. Here,
// beside Desk, so that Desk holds it without including the updater.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/guarded.hpp"

namespace app {

struct PendingUpdate {
  std::string version;
  std::string url;        // the package
  std::string signature;  // minisign signature text of the package
};

struct UpdaterState {
  base::Guarded<std::optional<PendingUpdate>> pending;
  // An install runs; no recording starts meanwhile.
  std::atomic<bool> is_updating{false};
};

}  // namespace app
