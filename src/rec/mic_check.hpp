// The live level meter of the settings page: one microphone opened on a
// thread of its own, each block of audio measured as it arrives. Nothing is
// recorded. Destroying the check tells its thread to stop; the thread closes
// the microphone within one wait (about 100 ms) and ends by itself.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "rec/channel.hpp"
#include "rec/mics.hpp"
#include "rec/stats.hpp"

namespace rec {

class MicCheck {
 public:
  struct StopMessage {};

  // Opens `name` when it is listed, else the default microphone, else the
  // first listed one, and blocks until the check's thread has opened it or
  // failed. `mics` is used only until this returns. The error is the
  // microphone's opening text, or could_not_start when the thread ended
  // without a word.
  static std::expected<std::unique_ptr<MicCheck>, std::string> start(std::optional<std::string> name, Mics& mics,
                                                                    base::Clock& clock = base::system_clock());

  ~MicCheck();
  MicCheck(const MicCheck&) = delete;
  MicCheck& operator=(const MicCheck&) = delete;

  // The level of the last block, 0 to 1; 0 until the first block.
  float level() const { return level_->load(); }

 private:
  MicCheck(std::shared_ptr<AtomicLevel> level, Sender<StopMessage> stop)
      : level_(std::move(level)), stop_(std::move(stop)) {}

  std::shared_ptr<AtomicLevel> level_;
  Sender<StopMessage> stop_;
};

// How long the check's thread waits for a block before it looks for a stop.
inline constexpr auto check_poll = std::chrono::milliseconds(100);

// The microphone a check opens: `name` when listed, else the default
// (listed or not), else the first listed name, else the empty name.
std::string check_target(const std::optional<std::string>& name, const std::vector<std::string>& names,
                         const std::optional<std::string>& fallback);

// A level as the JSON number the pages get: the double whose shortest form
// is the float's own shortest decimal form, so 0.1f reads 0.1 and not
// 0.10000000149011612. None for a value that is not finite.
std::optional<double> level_number(float level);

}  // namespace rec
