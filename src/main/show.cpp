/*
 * Brings the main window to the front, restoring it if minimized, and hides the pop-over last.
 */
#include "main/show.hpp"

namespace app {

void show(base::Handle& app) {
  base::Windows& windows = app.windows();
  windows.show(base::main_window);
  windows.unminimize(base::main_window);
  windows.focus(base::main_window);
  windows.hide(base::ves_window);
}

}  // namespace app
