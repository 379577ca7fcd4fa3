#include "main/quitting.hpp"

#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"
#include "main/show.hpp"

namespace app {
namespace {

constexpr int exit_ok = 0;

// `live` is held only while its presence is read.
bool is_recording(base::Handle& app) {
  Desk* desk = app.desk();
  return desk != nullptr && desk->live.with([](const std::optional<LiveVisit>& live) { return live.has_value(); });
}

bool quit_confirmed(base::Handle& app) {
  Desk* desk = app.desk();
  return desk != nullptr && desk->is_quitting.load();
}

void exit_now(base::Handle& app) {
  if (Desk* desk = app.desk()) desk->is_quitting.exchange(true);
  app.exit(exit_ok);
}

}  // namespace

void quit(base::Handle& app) {
  if (is_recording(app) && !quit_confirmed(app)) {
    show(app);
    app.emit("confirm-quit", base::Json(nullptr));
    return;
  }
  exit_now(app);
}

bool handle_run_event(base::Handle& app, RunEvent event) {
  switch (event) {
    case RunEvent::reopen:
      show(app);
      return false;
    case RunEvent::exit_requested:
      if (is_recording(app) && !quit_confirmed(app)) {
        quit(app);
        return true;
      }
      return false;
  }
  return false;
}

namespace cmd {

base::Answer quit_now(Call& call) {
  exit_now(call.app);
  return base::Json(nullptr);
}

}  // namespace cmd
}  // namespace app
