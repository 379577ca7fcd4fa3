// Where the pop-over goes when the tray icon shows it: centred under or over
// the icon. Coordinates are those of Windows::move and Windows::outer_size.
#pragma once

#include <optional>

#include "base/system/windows.hpp"

namespace app {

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

// Centred on the icon horizontally; above it when the window fits above,
// else level with the icon's top.
Point tray_centre(const Rect& icon, const Size& window);

// Keeps the tray icon's latest rectangle for placements next to it. Main thread.
class Positioner {
 public:
  void set_tray_rect(const Rect& rect) { tray_ = rect; }
  std::optional<Rect> tray_rect() const { return tray_; }

 private:
  std::optional<Rect> tray_;
};

}  // namespace app
