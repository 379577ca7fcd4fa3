#include "main/tray/placement.hpp"

namespace app {

Point tray_centre(const Rect& icon, const Size& window) {
  // Integer division truncates toward zero, as the halves must.
  int x = icon.x + icon.width / 2 - window.width / 2;
  int above = icon.y - window.height;
  return Point{x, above >= 0 ? above : icon.y};
}

}  // namespace app
