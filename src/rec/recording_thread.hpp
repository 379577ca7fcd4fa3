// The one thread that owns a recording from its first file to its last
// byte: opens the files and the microphone (and the computer audio of a video
// visit), reports its start once, then drains the capture channel in passes,
// mixes, writes and watches the microphone until a stop, the limit of the
// mixed file, or a failed write.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "rec/channel.hpp"
#include "rec/mics.hpp"
#include "rec/preferred.hpp"
#include "rec/stats.hpp"
#include "rec/timing.hpp"
#include "rec/tracks.hpp"

namespace rec {

struct StopMessage {};
using StartReport = std::expected<void, std::string>;

struct ThreadArgs {
  TrackPaths paths;
  std::shared_ptr<Stats> stats;
  std::shared_ptr<const Preferred> preferred;
  Mics* mics = nullptr;
  bool video = false;
  bool tone = false;  // only the simulated microphone listens to it
  std::optional<Receiver<StopMessage>> stop;
  Sender<StartReport> started;
  Tuning tuning;
};

// Sends exactly one start report; returns success, save_failed, or the start error.
std::expected<void, std::string> recording_thread(ThreadArgs args);

inline constexpr const char* save_failed = "The recording couldn't be saved.";

}  // namespace rec
