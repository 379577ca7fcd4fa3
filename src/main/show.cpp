#include "main/show.hpp"

namespace app {

void show(Handle& app) {
  Windows& windows = app.windows();
  windows.show(main_window);
  windows.unminimize(main_window);
  windows.focus(main_window);
  windows.hide(ves_window);
}

}  // namespace app
