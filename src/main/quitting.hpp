// Quitting without silently cutting off a visit that is being recorded.
#pragma once

#include "base/core_calls.hpp"
#include "main/core.hpp"

namespace app {

using base::RunEvent;

// Main thread. Returns true when the shell must not exit (a visit records and
// quitting was not confirmed: the clinician is asked instead).
bool handle_run_event(Core& core, RunEvent event);

// The tray's "quit": while a visit records (and quitting was not confirmed)
// shows the main window and emits `confirm-quit`; otherwise exits with 0.
void quit(Core& core);

}  // namespace app
