// PLACEHOLDER written by the foundation; the recording work replaces this file.
#pragma once

#include <expected>
#include <string>

namespace rec {

class Recording {
 public:
  virtual ~Recording() = default;
  // Stops the recording thread and waits for it to end.
  virtual std::expected<void, std::string> finish() = 0;
};

}  // namespace rec
