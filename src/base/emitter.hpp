// Events pushed to every window.
#pragma once

#include <string_view>

#include "base/answer.hpp"

namespace base {

class Emitter {
 public:
  virtual ~Emitter() = default;
  // Callable from any thread; never blocks on the windows. A failure to
  // deliver is dropped: no emitter of ours can do anything about it.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace base
