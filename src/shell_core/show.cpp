/*
 * Brings the main window back from any hidden or minimized state and puts the pop-over away.
 */
#include "shell_core/show.hpp"

namespace shell_core {

void show(base::Handle& app) {
  base::Windows& windows = app.windows();
  windows.show(base::main_window);
  windows.unminimize(base::main_window);
  windows.focus(base::main_window);
  windows.hide(base::ves_window);
}

}  // namespace shell_core
