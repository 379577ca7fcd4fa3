// The format a microphone's stream asks for: the source's own rate and
// channel count, and its own sample format when the capture callbacks read
// it directly (32-bit float, signed 16-bit); any other sample format is
// converted to float by the server, so no PulseAudio source is refused for
// its sample format.
#pragma once

#include <pulse/sample.h>

#include <expected>
#include <string>

#include "rec/mic_input.hpp"

namespace platform::pulse {

struct MicFormat {
  rec::InputFormat input;  // what the callbacks convert from
  pa_sample_spec spec{};   // what the stream asks the server for
};

// format_unsupported for a source that reports a rate or channel count of 0,
// or one the server could not open a stream with.
std::expected<MicFormat, std::string> mic_format(const pa_sample_spec& source);

}  // namespace platform::pulse
