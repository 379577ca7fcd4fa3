// An "only one at a time" flag held for one scope.
#pragma once

#include <atomic>

namespace base {

// Sets the flag when it was clear and clears it again however the scope ends,
// an exception included. A guard that found the flag set holds nothing and
// leaves it alone: someone else's work is under way.
class FlagGuard {
 public:
  explicit FlagGuard(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~FlagGuard() {
    if (held_) flag_.store(false);
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  const bool held_;
};

}  // namespace base
