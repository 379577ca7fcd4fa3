// A clock that only moves when told to, so tests of back-offs and time-outs
// never wait for real. Two ways to use it:
//  - auto_advance: every sleep returns at once and moves time forward;
//  - manual: sleepers and timed waiters block until advance() passes their
//    deadline (or their condition turns true).
// Every sleep is recorded, in order.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.hpp"

namespace fake {

class Clock final : public base::Clock {
 public:
  explicit Clock(bool auto_advance = false) : auto_advance_(auto_advance) {}

  base::TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  void advance(base::Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

  void sleep_for(base::Duration d) override {
    base::TimePoint deadline;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(d);
      if (auto_advance_) {
        now_ += d;
        return;
      }
      deadline = now_ + d;
      ++blocked_;
    }
    while (now() < deadline) std::this_thread::sleep_for(poll);
    std::lock_guard lock(mutex_);
    --blocked_;
  }

  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, base::Duration d,
                const std::function<bool()>& ready) override {
    base::TimePoint deadline = now() + d;
    {
      std::lock_guard own(mutex_);
      ++blocked_;
    }
    while (!ready() && now() < deadline) cv.wait_for(lock, poll);
    std::lock_guard own(mutex_);
    --blocked_;
    return ready();
  }

  std::vector<base::Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Threads now blocked in sleep_for or wait_for (manual mode).
  int blocked() const {
    std::lock_guard lock(mutex_);
    return blocked_;
  }
  // Waits (in real time) until `n` threads are blocked on this clock.
  void await_blocked(int n) const {
    while (blocked() < n) std::this_thread::sleep_for(poll);
  }

 private:
  static constexpr auto poll = std::chrono::milliseconds(1);
  mutable std::mutex mutex_;
  bool auto_advance_;
  base::TimePoint now_{};
  std::vector<base::Duration> sleeps_;
  int blocked_ = 0;
};

}  // namespace fake
