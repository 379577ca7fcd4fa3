#include "shell_core/window_events.hpp"

namespace shell_core {

bool handle_window_event(base::Handle& app, std::string_view label, WindowEvent event) {
  switch (event) {
    case WindowEvent::close_requested:
      // Neither window is ever destroyed: the main window comes back through
      // show, and the tray needs its pop-over for the life of the process.
      if (label != base::main_window && label != base::ves_window) return false;
      app.windows().hide(label);
      return true;
    case WindowEvent::focus_lost:
      if (label == base::ves_window) app.windows().hide(label);
      return false;
  }
  return false;
}

}  // namespace shell_core
