// rec::Mics over the PulseAudio server: microphones are the server's
// sources, named by their descriptions, leaving out the monitors of sinks
// (those carry the computer's output, not a voice). The computer's own
// audio is the monitor of the default sink.
#pragma once

#include "rec/mics.hpp"

namespace platform::pulse {

class PulseMics final : public rec::Mics {
 public:
  // Server order; empty when no server answers.
  std::vector<std::string> names() override;
  // None when the server's default source is a monitor or unreadable.
  std::optional<std::string> default_name() override;
  // The first microphone whose description equals `name` byte for byte, at
  // its own rate and channel count.
  std::expected<rec::OpenedMic, std::string> open(const std::string& name, rec::CaptureSender to, rec::LostFlag lost,
                                                  bool tone) override;
  // 48 kHz mono float from the default sink's monitor.
  std::expected<rec::Stream, std::string> open_system(rec::CaptureSender to) override;
};

}  // namespace platform::pulse
