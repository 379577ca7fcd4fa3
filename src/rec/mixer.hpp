// Both sides brought to 16 kHz, metered, and mixed with the microphone
// setting the pace: computer audio waits for the microphone, but at most a
// second of it, and more than a quarter second ahead is written against
// microphone silence.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rec/resampler.hpp"
#include "rec/sample_queue.hpp"
#include "rec/stats.hpp"

namespace rec {

// Computer audio kept waiting for the microphone: one second.
inline constexpr std::size_t call_queue_cap = 16000;
// Computer audio this far ahead of the microphone is written without it.
inline constexpr std::size_t call_lead = 4000;
// Below this RMS the computer audio counts as quiet.
inline constexpr double quiet_rms = 0.002;
// The computer audio's own rate in a video visit.
inline constexpr std::uint32_t call_capture_rate = 48000;

// The three blocks one pass writes.
struct MixedBlocks {
  std::vector<float> mixed;
  std::vector<float> mic;
  std::vector<float> call;
  void clear() {
    mixed.clear();
    mic.clear();
    call.clear();
  }
};

class Mixer {
 public:
  Mixer(std::shared_ptr<Stats> stats, std::uint32_t mic_rate, std::uint32_t call_rate);

  // Resamples and meters one non-empty block of its side.
  void take(Side side, std::span<const float> samples);
  // Takes everything the microphone queued (and the call audio that goes with it).
  void mix(MixedBlocks& out);
  // After a reopening: the new device's rate. Queued samples stay.
  void restart_mic(std::uint32_t rate) { mic_rate_.restart(rate); }

  std::size_t mic_queued() const { return mic_queue_.size(); }
  std::size_t call_queued() const { return call_queue_.size(); }

 private:
  std::shared_ptr<Stats> stats_;
  Resampler mic_rate_;
  Resampler call_rate_;
  SampleQueue mic_queue_;
  SampleQueue call_queue_;
};

}  // namespace rec
