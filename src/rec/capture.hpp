// What capture sources hand to the recording thread: mono float blocks on
// the capture channel, and a shared flag raised when a device goes away.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "rec/channel.hpp"
#include "rec/stats.hpp"

namespace rec {

// One block of mono samples at the source's own rate; it may be empty.
struct Block {
  Side side;
  std::vector<float> samples;
};

using CaptureSender = Sender<Block>;
using CaptureReceiver = Receiver<Block>;

// Raised by a microphone's error callback or the simulated microphone; only
// ever set to true by the capture side, taken by the recording thread.
using LostFlag = std::shared_ptr<std::atomic<bool>>;

// An open capture: destroying it stops the capture.
class StreamGuard {
 public:
  virtual ~StreamGuard() = default;
};
using Stream = std::unique_ptr<StreamGuard>;

}  // namespace rec
