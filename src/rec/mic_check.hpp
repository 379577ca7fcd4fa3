// PLACEHOLDER written by the foundation; the live-audio work replaces this file.
#pragma once

namespace rec {

class MicCheck {
 public:
  virtual ~MicCheck() = default;
};

}  // namespace rec
