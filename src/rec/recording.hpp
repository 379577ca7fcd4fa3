// The handle of one running recording. start returns once the recording
// thread has reported that everything needed to record is open; finish stops
// the thread and returns its result. While it runs, the handle is the only
// way in: its statistics, the preferred microphone and the recheck request.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "rec/channel.hpp"
#include "rec/mics.hpp"
#include "rec/preferred.hpp"
#include "rec/recording_thread.hpp"
#include "rec/stats.hpp"
#include "rec/timing.hpp"

namespace rec {

inline constexpr const char* could_not_start = "Recording could not start.";
inline constexpr const char* recording_failed = "Recording failed.";

class Recording {
 public:
  // Blocks until the recording thread reports. `sides` are the paths of
  // recording-mic.wav and recording-call.wav for a video visit. `mics` must
  // outlive the recording. The error is the thread's own start text, or
  // could_not_start when the thread died before it reported.
  static std::expected<std::unique_ptr<Recording>, std::string> start(
      const std::filesystem::path& mixed, std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sides,
      std::optional<std::string> preferred, Mics& mics, bool video, Tuning tuning = {});

  virtual ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Stops the thread and waits for it: success, its error text, or
  // recording_failed when it died. A second call returns success.
  virtual std::expected<void, std::string> finish();

  const std::shared_ptr<Stats>& stats() const { return stats_; }
  // set_mic: the thread sees the new value within one pass.
  void set_preferred(std::optional<std::string> name) { preferred_->set(std::move(name)); }
  std::optional<std::string> preferred() const { return preferred_->get(); }
  // resume_capture: one immediate microphone check.
  void request_recheck() { stats_->recheck.store(true); }

 protected:
  // A handle with no thread behind it (for stand-ins).
  explicit Recording(bool video = false)
      : stats_(std::make_shared<Stats>(video)), preferred_(std::make_shared<Preferred>()) {}

 private:
  struct Outcome;
  Recording(std::shared_ptr<Stats> stats, std::shared_ptr<Preferred> preferred, Sender<StopMessage> stop,
            std::thread thread, std::shared_ptr<Outcome> outcome);

  std::shared_ptr<Stats> stats_;
  std::shared_ptr<Preferred> preferred_;
  Sender<StopMessage> stop_;
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace rec
