// Keeps a recording's microphone alive: notices a lost or stalled device, a
// new or newly default device and the clinician's choice, and reopens the
// microphone that should be in use. Runs on the recording thread, once per
// pass, after the pass has written its blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rec/capture.hpp"
#include "rec/mics.hpp"
#include "rec/mixer.hpp"
#include "rec/preferred.hpp"
#include "rec/timing.hpp"

namespace rec {

class MicWatch {
 public:
  struct Start {
    std::string current;  // the device actually opened
    Stream stream;
    std::vector<std::string> known_names;
    std::optional<std::string> known_default;
    std::optional<std::string> seen_preferred;
  };

  MicWatch(Start start, Mics& mics, Stats& stats, const Preferred& preferred, CaptureSender to, LostFlag lost,
           bool tone, const Timing& timing, base::Clock& clock);

  // A block from the microphone arrived (empty blocks count).
  void heard_mic() { last_mic_ = clock_.now(); }
  void run(Mixer& mixer);
  // Stops the microphone.
  void close() { stream_.reset(); }

 private:
  void reopen(const std::string& name, const std::optional<std::string>& note, const std::vector<std::string>& names,
              Mixer& mixer);

  Mics& mics_;
  Stats& stats_;
  const Preferred& preferred_;
  CaptureSender to_;
  LostFlag lost_;
  bool tone_;
  Timing timing_;
  base::Clock& clock_;

  std::string current_;
  Stream stream_;
  base::TimePoint last_mic_;
  base::TimePoint next_check_;
  std::vector<std::string> known_names_;
  std::optional<std::string> known_default_;
  std::optional<std::string> seen_preferred_;
};

}  // namespace rec
