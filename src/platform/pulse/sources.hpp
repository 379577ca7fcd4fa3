// What the server knows about its sources and defaults, read with the loop
// locked. Each query answers nothing when the server does not answer in time.
#pragma once

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/loop.hpp"

namespace platform::pulse {

struct Source {
  std::string name;         // the server's own name, to connect to
  std::string description;  // the name the clinician sees
  bool monitor = false;     // the monitor of a sink: the computer's output, not a microphone
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// Every source, in the server's order. Sources without a readable
// description (none, or not UTF-8) are left out.
std::optional<std::vector<Source>> list_sources(Loop& loop, const Loop::Lock& lock, pa_context* context);

struct Defaults {
  std::string source;  // empty when the server has none
  std::string sink;
};
std::optional<Defaults> server_defaults(Loop& loop, const Loop::Lock& lock, pa_context* context);

// The source that monitors the sink named `sink`.
std::optional<std::string> monitor_of(Loop& loop, const Loop::Lock& lock, pa_context* context,
                                      const std::string& sink);

// The sources that can be microphones, in order.
std::vector<const Source*> microphones(const std::vector<Source>& sources);

}  // namespace platform::pulse
