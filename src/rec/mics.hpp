// PLACEHOLDER written by the foundation; the recording work replaces this file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rec {

// The source of microphone names and input streams.
class Mics {
 public:
  virtual ~Mics() = default;
  virtual std::vector<std::string> names() = 0;
  virtual std::optional<std::string> default_name() = 0;
};

}  // namespace rec
