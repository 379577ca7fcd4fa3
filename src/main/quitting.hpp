// Quitting without silently cutting off a visit that is being recorded.
#pragma once

#include "base/handle.hpp"

namespace app {

enum class RunEvent {
  reopen,          // a second launch of the application
  exit_requested,  // the application's quit action, SIGTERM, SIGINT or SIGHUP
};

// Main thread. Returns true when the shell must not exit (a visit records and
// quitting was not confirmed: the clinician is asked instead).
bool handle_run_event(base::Handle& app, RunEvent event);

// The tray's "quit": while a visit records (and quitting was not confirmed)
// shows the main window and emits `confirm-quit`; otherwise exits with 0.
void quit(base::Handle& app);

}  // namespace app
