// The source of microphone names and input streams. The system's devices
// implement it over the platform's audio layer; SimulatedMics stands in for
// them with a list of names; tests script their own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "rec/capture.hpp"

namespace rec {

inline constexpr const char* no_microphone = "No microphone found. Plug one in and try again.";
inline constexpr const char* mic_not_allowed =
    "Tallowmere can't use the microphone. Allow it in your computer's privacy settings, then try again.";
inline constexpr const char* format_unsupported = "This audio device's format isn't supported.";
inline constexpr const char* screen_permission = "screen_permission";

// An open microphone: its guard and the rate of the blocks it sends.
struct OpenedMic {
  Stream stream;
  std::uint32_t rate = 0;
};

class Mics {
 public:
  virtual ~Mics() = default;

  // Every input device, in the system's order, by name.
  virtual std::vector<std::string> names() = 0;
  // The system's default microphone, when it can be read.
  virtual std::optional<std::string> default_name() = 0;

  // Opens the device named exactly `name` at its own rate and channel count.
  // Its callbacks send (Side::Mic, mono samples) blocks to `to` and raise
  // `lost` when the device goes away. `tone` matters to the simulated form only.
  virtual std::expected<OpenedMic, std::string> open(const std::string& name, CaptureSender to, LostFlag lost,
                                                     bool tone) {
    (void)name, (void)to, (void)lost, (void)tone;
    return std::unexpected(no_microphone);
  }

  // Starts capturing the computer's own audio for a video visit: mono float
  // blocks at 48 kHz sent as Side::Call. Any failure reads as a missing
  // screen and system audio permission. A source of microphones that cannot
  // hear the computer keeps this default.
  virtual std::expected<Stream, std::string> open_system(CaptureSender to) {
    (void)to;
    return std::unexpected(screen_permission);
  }
};

}  // namespace rec
