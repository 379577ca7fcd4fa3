// The clinician's chosen microphone for a running recording; none means the
// automatic choice. Written by set_mic, copied by the recording thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace rec {

class Preferred {
 public:
  explicit Preferred(std::optional<std::string> name = std::nullopt) : name_(std::move(name)) {}
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return name_;
  }
  void set(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  // Runs `fn` with the value while holding the lock.
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return fn(name_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
};

}  // namespace rec
