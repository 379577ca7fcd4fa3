// The background sender: one task at a time sends the visits waiting in the
// store, retrying passing failures with a growing back-off and passing over
// visits that fail otherwise or were sent in this run, until none is left or
// nobody is signed in.
// api::kick, which starts it, is declared in main/background.hpp.
#pragma once

#include <chrono>

#include "base/handle.hpp"
#include "main/background.hpp"

namespace app {
struct Desk;
}

namespace api {

inline constexpr std::chrono::seconds first_backoff{15};
inline constexpr std::chrono::seconds max_backoff{300};
// Another upload holds the one send: look again this soon.
inline constexpr std::chrono::seconds busy_wait{2};

// The task kick spawns; runs until it stops by itself.
void sender_task(app::Handle& app);

// The end of a sender's run: clears is_kicking and tells whether the sender
// stops (true) or runs again (false), which it does when a kick came after
// its last listing of the store and found it still running.
bool sender_may_stop(app::Desk& desk);

}  // namespace api
