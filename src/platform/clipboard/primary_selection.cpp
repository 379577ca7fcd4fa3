#include "platform/clipboard/primary_selection.hpp"

#include <gtk/gtk.h>

namespace platform {
namespace {

// Nothing of this process owns PRIMARY but the webview's selection, so an
// owner of ours is a page's selection just offered.
void on_owner_change(::GtkClipboard* primary, GdkEvent*, gpointer) {
  GdkDisplay* display = gtk_clipboard_get_display(primary);
  if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_PRIMARY) == nullptr) return;
  gtk_clipboard_clear(primary);
}

}  // namespace

void keep_pages_out_of_primary() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  ::GtkClipboard* primary = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  g_signal_connect(primary, "owner-change", G_CALLBACK(on_owner_change), nullptr);
}

}  // namespace platform
