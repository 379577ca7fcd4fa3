/*
 * Decides whether the process may end while a visit is being recorded. A tray quit and the shell's
 * exit request share one test: recording without confirmation brings up the main window and emits
 * `confirm-quit` instead of exiting. The `quit_now` command skips that test and marks the Desk as
 * quitting, which later requests read as confirmation.
 */
#include "main/quitting.hpp"

#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "shell_core/show.hpp"

namespace app {
namespace {

constexpr int exit_ok = 0;

// `live` is held only while its presence is read.
bool is_recording(Core& core) {
  Desk* desk = core.desk();
  return desk != nullptr && desk->live.with([](const std::optional<LiveVisit>& live) { return live.has_value(); });
}

bool quit_confirmed(Core& core) {
  Desk* desk = core.desk();
  return desk != nullptr && desk->is_quitting.load();
}

void exit_now(base::Handle& app, Desk* desk) {
  // Set before the exit call, so that an exit request arriving afterwards counts as confirmed and
  // is not held back again.
  if (desk != nullptr) desk->is_quitting.exchange(true);
  app.exit(exit_ok);
}

}  // namespace

void quit(Core& core) {
  if (is_recording(core) && !quit_confirmed(core)) {
    shell_core::show(core);
    core.emit("confirm-quit", base::Json(nullptr));
    return;
  }
  exit_now(core, core.desk());
}

bool handle_run_event(Core& core, RunEvent event) {
  switch (event) {
    case RunEvent::reopen:
      shell_core::show(core);
      return false;
    case RunEvent::exit_requested:
      if (is_recording(core) && !quit_confirmed(core)) {
        quit(core);
        return true;
      }
      return false;
  }
  return false;
}

namespace cmd {

base::Answer quit_now(Call& call) {
  exit_now(call.app, call.desk);
  return base::Json(nullptr);
}

}  // namespace cmd
}  // namespace app
