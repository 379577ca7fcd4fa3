/*
 * Turns blocks from two sources into three tracks of equal length. take meters a block and queues
 * its resampled form; mix then empties the microphone queue and takes the call samples that go
 * with it, leaving some call audio to wait for later microphone samples.
 */
#include "rec/mixer.hpp"

#include <algorithm>

#include "rec/levels.hpp"

namespace rec {

Mixer::Mixer(std::shared_ptr<Stats> stats, std::uint32_t mic_rate, std::uint32_t call_rate)
    : stats_(std::move(stats)), mic_rate_(mic_rate), call_rate_(call_rate) {}

void Mixer::take(Side side, std::span<const float> samples) {
  if (samples.empty()) return;
  const Loudness loud = measure(samples);
  if (side == Side::Call) {
    // The runs count resampled outputs, not inputs, so seconds follow from one rate: 480 samples
    // at 48 kHz add 160, or 10 ms.
    const std::size_t outputs = call_rate_.push(samples, call_queue_);
    stats_->patient.store(level_of(loud.rms));
    if (loud.rms < quiet_rms)
      stats_->quiet_run.fetch_add(outputs);
    else
      stats_->quiet_run.store(0);
  } else {
    const std::size_t outputs = mic_rate_.push(samples, mic_queue_);
    stats_->you.store(level_of(loud.rms));
    if (loud.all_zero)
      stats_->silent_run.fetch_add(outputs);
    else
      stats_->silent_run.store(0);
  }
  // mix leaves at most 4000 samples here, so the oldest are dropped only when a large backlog
  // builds up between two mixes.
  if (call_queue_.size() > call_queue_cap) call_queue_.drop_front(call_queue_.size() - call_queue_cap);
}

void Mixer::mix(MixedBlocks& out) {
  // Both views point into the queues' storage, so the queues must stay untouched until the copies
  // are done.
  const auto mic = mic_queue_.view();
  const auto call = call_queue_.view();
  const std::size_t both = std::min(mic.size(), call.size());
  const std::size_t mic_only = mic.size() - both;
  const std::size_t call_only = call.size() - both;
  // With 160 microphone and 5000 call samples, 160 pair up and 840 of the other 4840 are ahead, so
  // 1000 are written and 4000 stay queued.
  const std::size_t ahead = call_only > call_lead ? call_only - call_lead : 0;
  const std::size_t n = mic.size() + ahead;
  const std::size_t at = out.mixed.size();
  out.mixed.resize(at + n);
  out.mic.resize(at + n);
  out.call.resize(at + n);
  float* mixed = out.mixed.data() + at;
  float* m = out.mic.data() + at;
  float* c = out.call.data() + at;

  for (std::size_t i = 0; i < both; ++i) mixed[i] = mic[i] + call[i];
  std::copy_n(mic.begin(), both, m);
  std::copy_n(call.begin(), both, c);
  // The microphone ran ahead of the computer audio: the call side is silent.
  std::copy_n(mic.begin() + both, mic_only, mixed + both);
  std::copy_n(mic.begin() + both, mic_only, m + both);
  std::fill_n(c + both, mic_only, 0.0f);
  // Computer audio more than a quarter second ahead: written against silence.
  const std::size_t tail = mic.size();
  std::copy_n(call.begin() + both, ahead, mixed + tail);
  std::fill_n(m + tail, ahead, 0.0f);
  std::copy_n(call.begin() + both, ahead, c + tail);

  mic_queue_.clear();
  call_queue_.drop_front(both + ahead);
}

}  // namespace rec
