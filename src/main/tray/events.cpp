/*
 * Turns tray icon and tray menu events into window actions. A left-button release toggles the
 * pop-over, placed by the positioner from the icon rectangle stored just before; the menu opens
 * the main window or calls the given quit function.
 */
#include "main/tray/events.hpp"

#include "main/show.hpp"

namespace app {
namespace {

void toggle_popover(Windows& windows, const Positioner& positioner) {
  if (windows.is_visible(ves_window)) {
    windows.hide(ves_window);
    return;
  }
  // Each step's failure is ignored and the next one still runs.
  std::optional<Size> size = windows.outer_size(ves_window);
  // Without a size or a position the window is shown wherever it already is.
  std::optional<Point> at = size ? positioner.popover_at(*size) : std::nullopt;
  if (at) windows.move(ves_window, at->x, at->y);
  windows.show(ves_window);
  windows.focus(ves_window);
}

}  // namespace

void handle_tray_icon(Handle& app, Positioner& positioner, const TrayEvent& event) {
  if (event.kind == TrayEvent::Kind::double_click) return;
  positioner.set_tray_rect(event.icon, event.work_area);
  bool left_release = event.kind == TrayEvent::Kind::click && event.button == TrayEvent::Button::left && event.up;
  if (left_release) toggle_popover(app.windows(), positioner);
}

void handle_tray_menu(Handle& app, std::string_view id, const std::function<void(Handle&)>& quit) {
  if (id == menu_open) {
    show(app);
  } else if (id == menu_quit && quit) {
    // An empty `quit` never gets here, since calling an empty std::function would throw.
    quit(app);
  }
}

}  // namespace app
