// Opening the microphone a recording should use, falling back to every
// other listed device in list order.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "rec/mics.hpp"

namespace rec {

struct OpenedNamed {
  Stream stream;
  std::uint32_t rate = 0;
  std::string name;  // the device actually opened
};

// Mics::open, refusing a device that reports a rate of 0 (a source whose
// resampler could never advance).
std::expected<OpenedMic, std::string> open_checked(Mics& mics, const std::string& name, const CaptureSender& to,
                                                   const LostFlag& lost, bool tone);

// The chosen device first, then every other name of `names`. On failure the
// error of the last device tried, or no_microphone when there was none.
std::expected<OpenedNamed, std::string> open_with_fallback(const std::string& chosen,
                                                           const std::vector<std::string>& names, Mics& mics,
                                                           const CaptureSender& to, const LostFlag& lost, bool tone);

}  // namespace rec
