// The data and error callbacks of an open microphone, independent of the
// audio layer that calls them: interleaved frames in, one mono block out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "rec/capture.hpp"

namespace rec {

enum class SampleFormat { F32, S16, U16, Other };

// A device's input configuration as the audio layer reports it.
struct InputFormat {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  SampleFormat format = SampleFormat::Other;
};

// Refuses what the recording cannot use: an unknown sample format, and a
// rate or channel count of 0, which would stall the resampler or divide by zero.
std::expected<void, std::string> check_format(const InputFormat& format);

// The mean of each frame's channels, one float per frame. `bytes` holds
// whole frames; a trailing partial frame is ignored.
std::vector<float> to_mono(std::span<const std::byte> bytes, const InputFormat& format);

class MicCallbacks {
 public:
  // `format` must have passed check_format.
  MicCallbacks(InputFormat format, CaptureSender to, LostFlag lost)
      : format_(format), to_(std::move(to)), lost_(std::move(lost)) {}

  // Runs on the audio layer's thread: convert and send, nothing else. A
  // failed send (the recording has ended) is ignored.
  void on_data(std::span<const std::byte> bytes) const { to_.send(Block{Side::Mic, to_mono(bytes, format_)}); }
  // The device went away; the recording thread reacts at its next check.
  void on_error() const { lost_->store(true); }

  const InputFormat& format() const { return format_; }

 private:
  InputFormat format_;
  CaptureSender to_;
  LostFlag lost_;
};

}  // namespace rec
