// Which microphone a recording should use, and what to tell the clinician.
// In order of favour: the clinician's choice, a device that has just become
// the system default, a real device just plugged in, the device in use while
// it still works, the system default, the first device listed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rec {

struct Choice {
  std::string name;
  std::optional<std::string> note;
};

struct ChoiceInput {
  std::optional<std::string> preferred;
  std::vector<std::string> names;        // the list now
  std::vector<std::string> known;        // the list at the previous check
  std::optional<std::string> default_now;
  std::optional<std::string> known_default;
  std::optional<std::string> current;    // the device in use
  bool stalled = false;
};

// Pure: none only when no microphone is listed.
std::optional<Choice> choose(const ChoiceInput& in);

// Loopback and meeting-app devices, which must not win just by appearing.
bool is_virtual(std::string_view name);

}  // namespace rec
