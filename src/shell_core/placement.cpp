#include "shell_core/placement.hpp"

#include <algorithm>

namespace shell_core {
namespace {

// The start of a span of `length` moved inside [low, low + room), or to
// `low` when it is longer than the room.
int inside(int start, int length, int low, int room) { return std::max(std::min(start, low + room - length), low); }

}  // namespace

Point popover_position(const Rect& icon, const base::Size& window, const Rect& work_area) {
  int x = icon.x + icon.width / 2 - window.width / 2;
  int above = icon.y - window.height;
  int y = above >= work_area.y ? above : icon.y + icon.height;
  return Point{inside(x, window.width, work_area.x, work_area.width),
               inside(y, window.height, work_area.y, work_area.height)};
}

}  // namespace shell_core
