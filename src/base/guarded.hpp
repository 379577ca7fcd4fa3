// A value behind its own mutex.
#pragma once

#include <concepts>
#include <mutex>
#include <utility>

namespace base {

// `with` holds the lock only for `fn`.
template <class T>
class Guarded {
 public:
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  T get() const
    requires std::copy_constructible<T>
  {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace base
