// What the tray icon and its menu do when the clinician uses them. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/handle.hpp"
#include "shell_core/placement.hpp"

namespace shell_core {

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  Kind kind = Kind::click;
  Button button = Button::left;
  bool up = false;  // for a click: the button went up
  Rect icon;        // the icon's rectangle on the screen
  // The work area of the monitor that holds the icon (the monitor less its
  // panels); none when the display cannot tell.
  std::optional<Rect> work_area;
};

inline constexpr std::string_view menu_open = "open";
inline constexpr std::string_view menu_quit = "quit";

// A left click (on release) toggles the pop-over next to the icon; a double
// click changes nothing at all.
void handle_tray_icon(base::Handle& app, Positioner& positioner, const TrayEvent& event);

// "open" brings the main window forward, "quit" calls `quit`; other ids are ignored.
void handle_tray_menu(base::Handle& app, std::string_view id, const std::function<void(base::Handle&)>& quit);

}  // namespace shell_core
