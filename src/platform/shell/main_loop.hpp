// Work handed to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace platform::shell {

// Queues `fn` on the default main context; never runs it inline, never
// waits. An exception thrown by `fn` stops at this edge.
void post_to_main(std::function<void()> fn);

}  // namespace platform::shell
