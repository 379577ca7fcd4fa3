#include "rec/mic_check.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "rec/levels.hpp"
#include "rec/recording.hpp"

namespace rec {
namespace {

using StartResult = std::expected<void, std::string>;

void check_thread(std::optional<std::string> name, Mics& mics, std::shared_ptr<AtomicLevel> level,
                  Receiver<MicCheck::StopMessage> stop, Sender<StartResult> started, base::Clock& clock) {
  // The thread keeps a sender of its own, so that a microphone that stops
  // sending leaves it waiting 100 ms at a time rather than spinning.
  auto [to, blocks] = channel<Block>();
  const std::string target = check_target(name, mics.names(), mics.default_name());
  // Only the simulated microphone hears `tone`; nothing reads `lost` here.
  auto opened = mics.open(target, to, std::make_shared<std::atomic<bool>>(false), true);
  if (!opened) {
    started.send(std::unexpected(opened.error()));
    return;
  }
  Stream stream = std::move(opened->stream);
  started.send(StartResult{});  // from here on `mics` may be gone

  while (!stop.try_receive() && !stop.disconnected()) {
    auto block = blocks.receive_until(clock.now() + check_poll, clock);
    if (block) level->store(level_of(measure(block->samples).rms));
  }
  stream.reset();  // closes the microphone before the thread ends
}

}  // namespace

std::string check_target(const std::optional<std::string>& name, const std::vector<std::string>& names,
                         const std::optional<std::string>& fallback) {
  if (name && std::find(names.begin(), names.end(), *name) != names.end()) return *name;
  if (fallback) return *fallback;
  if (!names.empty()) return names.front();
  return {};
}

std::expected<std::unique_ptr<MicCheck>, std::string> MicCheck::start(std::optional<std::string> name, Mics& mics,
                                                                     base::Clock& clock) {
  auto level = std::make_shared<AtomicLevel>();
  auto [stop_tx, stop_rx] = channel<StopMessage>();
  auto [started_tx, started_rx] = channel<StartResult>();
  try {
    std::thread([name = std::move(name), &mics, level, stop_rx = std::move(stop_rx),
                 started_tx = std::move(started_tx), &clock]() mutable {
      // Nothing may escape the thread; a death before the report closes
      // the start channel without a message.
      try {
        check_thread(std::move(name), mics, std::move(level), std::move(stop_rx), std::move(started_tx), clock);
      } catch (...) {
      }
    }).detach();
  } catch (...) {
    return std::unexpected(could_not_start);
  }

  auto report = started_rx.receive();
  if (!report) return std::unexpected(could_not_start);
  if (!*report) return std::unexpected(report->error());
  return std::unique_ptr<MicCheck>(new MicCheck(std::move(level), std::move(stop_tx)));
}

MicCheck::~MicCheck() { stop_.send(StopMessage{}); }

std::optional<double> level_number(float level) {
  if (!std::isfinite(level)) return std::nullopt;
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text - 1, level);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace rec
