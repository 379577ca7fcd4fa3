// What the two windows do with the window system's events.
#pragma once

#include <string_view>

#include "base/handle.hpp"

namespace shell_core {

enum class WindowEvent { close_requested, focus_lost };

// Main thread. Returns true when the shell must not go on with the event's
// own effect (the window is hidden rather than closed).
bool handle_window_event(base::Handle& app, std::string_view label, WindowEvent event);

}  // namespace shell_core
