/*
 * Carries out window requests by label. The other methods look their window up through find, and
 * an unknown label makes them do nothing, or answer false or no size, so a caller need not check
 * first.
 */
#include "platform/shell/gtk_windows.hpp"

namespace platform::shell {

GtkWindow* GtkWindows::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkWindows::show(std::string_view label) {
  if (GtkWindow* w = find(label)) gtk_widget_show(GTK_WIDGET(w));
}

void GtkWindows::unminimize(std::string_view label) {
  if (GtkWindow* w = find(label)) gtk_window_deiconify(w);
}

void GtkWindows::focus(std::string_view label) {
  if (GtkWindow* w = find(label)) gtk_window_present(w);
}

void GtkWindows::hide(std::string_view label) {
  if (GtkWindow* w = find(label)) gtk_widget_hide(GTK_WIDGET(w));
}

bool GtkWindows::is_visible(std::string_view label) {
  GtkWindow* w = find(label);
  // This reads the widget's own visible flag, so a minimised window still counts as visible.
  return w != nullptr && gtk_widget_get_visible(GTK_WIDGET(w));
}

void GtkWindows::move(std::string_view label, int x, int y) {
  if (GtkWindow* w = find(label)) gtk_window_move(w, x, y);
}

std::optional<base::Size> GtkWindows::outer_size(std::string_view label) {
  GtkWindow* w = find(label);
  if (w == nullptr) return std::nullopt;
  // With the frame once the window is on screen; the content size before.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w)); gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(w))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return base::Size{frame.width, frame.height};
  }
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  return base::Size{width, height};
}

}  // namespace platform::shell
