// Time as the core's tasks see it. Every sleep and timed wait goes through a
// Clock so that tests can replace seconds-long back-offs with a fake clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace base {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` (with `lock` held) until `ready()` or until `d` has passed on
  // this clock. Returns ready().
  virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
                        const std::function<bool()>& ready) = 0;
};

// The steady clock of the machine.
Clock& system_clock();

}  // namespace base
