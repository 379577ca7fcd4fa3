// The recording thread's clock and pace. Tests shorten them; the defaults
// are what a recording uses.
#pragma once

#include <chrono>

#include "base/clock.hpp"
#include "base/posix_file.hpp"
#include "rec/tracks.hpp"

namespace rec {

struct Timing {
  // Longest wait for capture blocks in one pass; also how soon a stop is seen.
  base::Duration pass = std::chrono::milliseconds(100);
  // A microphone silent (not even empty blocks) for longer than this has stalled.
  base::Duration stall_after = std::chrono::seconds(2);
  // Periodic device checks, and their pace while stalled.
  base::Duration check_every = std::chrono::seconds(2);
  base::Duration check_stalled = std::chrono::seconds(1);
};

struct Tuning {
  Limits limits;
  Timing timing;
  base::SyncFn sync;  // fsync when empty
  base::Clock* clock = &base::system_clock();
};

}  // namespace rec
