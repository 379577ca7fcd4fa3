/*
 * Turns tray icon events and menu choices into window actions. Each icon event except a double
 * click first stores the icon's rectangle in the positioner, which the pop-over's placement then
 * draws on.
 */
#include "shell_core/tray_events.hpp"

#include "shell_core/show.hpp"

namespace shell_core {
namespace {

void toggle_popover(base::Windows& windows, const Positioner& positioner) {
  if (windows.is_visible(base::ves_window)) {
    windows.hide(base::ves_window);
    return;
  }
  // Each step's failure is ignored and the next one still runs.
  std::optional<base::Size> size = windows.outer_size(base::ves_window);
  // Without a size or a computed position the move is skipped, and the pop-over opens wherever it
  // last was.
  std::optional<Point> at = size ? positioner.popover_at(*size) : std::nullopt;
  if (at) windows.move(base::ves_window, at->x, at->y);
  windows.show(base::ves_window);
  windows.focus(base::ves_window);
}

}  // namespace

void handle_tray_icon(base::Handle& app, Positioner& positioner, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::double_click) return;
  // This must precede the toggle, so that the pop-over is placed by this event's rectangle.
  positioner.set_tray_rect(event.icon, event.work_area);
  bool left_release = event.kind == TrayEvent::Kind::click && event.button == TrayEvent::Button::left && event.up;
  if (left_release) toggle_popover(app.windows(), positioner);
}

void handle_tray_menu(base::Handle& app, std::string_view id, const std::function<void(base::Handle&)>& quit) {
  if (id == menu_open) {
    show(app);
  } else if (id == menu_quit && quit) {
    quit(app);
  }
}

}  // namespace shell_core
