/*
 * Implements Clock on the machine's steady clock, so changes to the wall time do not disturb
 * waits.
 */
#include "base/clock.hpp"

#include <thread>

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(Duration d) override { std::this_thread::sleep_for(d); }
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d,
                const std::function<bool()>& ready) override {
    // Tests ready before waiting and after each wake-up, so a spurious one does not end the wait.
    return cv.wait_for(lock, d, ready);
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace base
