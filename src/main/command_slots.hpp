// How many asynchronous commands run at once. Each runs on a thread of its
// own (a fixed pool could deadlock, see base/runtime.hpp), so without a
// bound a page that floods commands would get a thread for every call.
#pragma once

#include <algorithm>
#include <array>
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

// The commands that end a recording or a session. A silent service can hold
// every shared slot, and the clinician's Finish, sign-out or account deletion
// must still run then, so each has slots of its own that no other command
// takes. Few are enough: a second finish finds nothing recording and answers
// at once, and the others hold a slot only while the service keeps them.
inline constexpr std::array<std::string_view, 3> own_slot_commands = {"stop_recording", "sign_out", "delete_account"};
inline constexpr int own_slots = 8;

// The answer to a command that finds every slot it may use taken.
inline constexpr std::string_view busy = "busy";

// A bound on the commands running at once from one set of slots.
class Slots {
 public:
  explicit Slots(int bound) : bound_(bound) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // False when all are taken; a slot taken is given back exactly once.
  bool take() {
    int used = used_.load();
    while (used < bound_)
      if (used_.compare_exchange_weak(used, used + 1)) return true;
    return false;
  }
  void give_back() { used_.fetch_sub(1); }
  int bound() const { return bound_; }

 private:
  const int bound_;
  std::atomic<int> used_{0};
};

// Every asynchronous command draws from the shared slots but those of
// own_slot_commands, each from its own; so at most max_running_commands +
// own_slot_commands.size() * own_slots run at once.
class CommandSlots {
 public:
  Slots& slots_for(std::string_view name) {
    auto own = std::ranges::find(own_slot_commands, name);
    return own == own_slot_commands.end() ? shared_ : own_[own - own_slot_commands.begin()];
  }

 private:
  Slots shared_{max_running_commands};
  std::array<Slots, own_slot_commands.size()> own_{Slots{own_slots}, Slots{own_slots}, Slots{own_slots}};
};

}  // namespace app
