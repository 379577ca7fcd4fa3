// How many asynchronous commands run at once. Each runs on a thread of its
// own (a fixed pool could deadlock, see base/runtime.hpp), so without a
// bound a page that floods commands would get a thread for every call.
#pragma once

#include <atomic>
#include <string_view>

namespace app {

// The pages at their busiest hold about a dozen at once: in each window the
// lists' refresh (visits, templates, patients in turn), the open visit's
// status poll, an autosave and the Ask page's poll, beside a recording's
// finish and upload; a slow service holds each for up to its 30 s time-out,
// and every visit opened meanwhile adds one more. Several times that is no
// page's real use.
inline constexpr int max_running_commands = 64;

// The answer to a command that finds every slot taken.
inline constexpr std::string_view busy = "busy";

class CommandSlots {
 public:
  // False when all are taken; a slot taken is given back exactly once.
  bool take() {
    int used = used_.load();
    while (used < max_running_commands)
      if (used_.compare_exchange_weak(used, used + 1)) return true;
    return false;
  }
  void give_back() { used_.fetch_sub(1); }

 private:
  std::atomic<int> used_{0};
};

}  // namespace app
