#include "rec/recording.hpp"

namespace rec {

// What the thread left behind: nothing when it died by an exception.
struct Recording::Outcome {
  std::optional<std::expected<void, std::string>> result;
};

Recording::Recording(std::shared_ptr<Stats> stats, std::shared_ptr<Preferred> preferred, Sender<StopMessage> stop,
                     std::thread thread, std::shared_ptr<Outcome> outcome)
    : stats_(std::move(stats)),
      preferred_(std::move(preferred)),
      stop_(std::move(stop)),
      thread_(std::move(thread)),
      outcome_(std::move(outcome)) {}

std::expected<std::unique_ptr<Recording>, std::string> Recording::start(
    const std::filesystem::path& mixed, std::optional<std::pair<std::filesystem::path, std::filesystem::path>> sides,
    std::optional<std::string> preferred, Mics& mics, bool video, Tuning tuning) {
  auto stats = std::make_shared<Stats>(video);
  auto slot = std::make_shared<Preferred>(std::move(preferred));
  auto [stop_tx, stop_rx] = channel<StopMessage>();
  auto [start_tx, start_rx] = channel<StartReport>();
  auto outcome = std::make_shared<Outcome>();

  ThreadArgs args{
      .paths = TrackPaths{mixed, std::move(sides)},
      .stats = stats,
      .preferred = slot,
      .mics = &mics,
      .video = video,
      .tone = !video,  // in-person visits hear the simulated tone, video visits silence
      .stop = std::move(stop_rx),
      .started = std::move(start_tx),
      .tuning = tuning,
  };
  std::thread thread;
  try {
    thread = std::thread([args = std::move(args), outcome]() mutable {
      // Nothing may escape the thread; a death shows as a missing outcome.
      try {
        outcome->result = recording_thread(std::move(args));
      } catch (...) {
      }
    });
  } catch (...) {
    return std::unexpected(could_not_start);
  }

  auto report = start_rx.receive();
  if (!report || !*report) {
    // The thread has reported (or died) and ends by itself; joining only
    // makes sure nothing of it outlives the failed start.
    thread.join();
    return std::unexpected(report ? report->error() : std::string(could_not_start));
  }
  return std::unique_ptr<Recording>(
      new Recording(std::move(stats), std::move(slot), std::move(stop_tx), std::move(thread), std::move(outcome)));
}

Recording::~Recording() {
  if (thread_.joinable()) {
    stop_.send(StopMessage{});
    thread_.join();
  }
}

std::expected<void, std::string> Recording::finish() {
  stop_.send(StopMessage{});  // fails harmlessly when the thread has ended
  if (!thread_.joinable()) return {};
  thread_.join();
  if (!outcome_ || !outcome_->result) return std::unexpected(recording_failed);
  return *outcome_->result;
}

}  // namespace rec
