// Where the pop-over goes when the tray icon shows it: next to the icon and
// wholly inside the work area of the icon's monitor, so a panel at the top
// is not covered and a corner does not push the window off the screen.
// Coordinates are those of Windows::move and Windows::outer_size.
#pragma once

#include <optional>

#include "base/system/windows.hpp"

namespace shell_core {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Centred on the icon horizontally (halves truncated toward zero); above it
// when the window fits between the icon and the top of the work area, else
// below it; then moved the least distance that puts it inside the work area.
// A window larger than the work area keeps its top left corner inside.
Point popover_position(const Rect& icon, const base::Size& window, const Rect& work_area);

// Keeps the tray icon's latest rectangle, and the work area of the monitor
// that holds it, for placements next to it. Main thread.
class Positioner {
 public:
  void set_tray_rect(const Rect& icon, const std::optional<Rect>& work_area) {
    tray_ = icon;
    work_area_ = work_area;
  }
  std::optional<Rect> tray_rect() const { return tray_; }
  std::optional<Rect> work_area() const { return work_area_; }

  // Where a window of `window` size goes; none until the icon and its
  // monitor are known.
  std::optional<Point> popover_at(const base::Size& window) const {
    if (!tray_ || !work_area_) return std::nullopt;
    return popover_position(*tray_, window, *work_area_);
  }

 private:
  std::optional<Rect> tray_;
  std::optional<Rect> work_area_;
};

}  // namespace shell_core
