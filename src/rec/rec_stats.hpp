// The recording report the pages poll every 200 ms.
#pragma once

#include "base/answer.hpp"
#include "rec/stats.hpp"

namespace rec {

inline constexpr int warn_at_secs = 9900;    // 2 h 45 min: the pages warn
inline constexpr int limit_at_secs = 10800;  // 3 h: recording.wav is full

// The report of a running recording. Memory only: no file, device or keychain.
base::Json recording_report(const Stats& stats);
// The report while nothing records: {"recording": false} alone.
base::Json idle_report();

}  // namespace rec
