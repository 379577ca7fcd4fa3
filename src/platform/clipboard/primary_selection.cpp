#include "platform/clipboard/primary_selection.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform {
namespace {

// GDK names every new owner by a window: ours as it made it, another
// program's wrapped as a foreign one. Only ours is a page's selection.
bool is_own_window(GdkWindow* owner) {
  return owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN;
}

// Whoever sets an owner of None empties the selection whoever holds it, so
// it is sent only for a selection of ours, and with the time it was taken:
// the server ignores it once anyone has taken the selection since.
void on_owner_change(::GtkClipboard* primary, GdkEvent* event, gpointer) {
  GdkDisplay* display = gtk_clipboard_get_display(primary);
  if (!GDK_IS_X11_DISPLAY(display)) {
    // Away from X the display names an owner only when it is this process.
    if (gdk_selection_owner_get_for_display(display, GDK_SELECTION_PRIMARY) != nullptr) gtk_clipboard_clear(primary);
    return;
  }
  const GdkEventOwnerChange& change = event->owner_change;
  if (change.reason != GDK_OWNER_CHANGE_NEW_OWNER || !is_own_window(change.owner)) return;
  XSetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), XA_PRIMARY, None, change.selection_time);
  XFlush(GDK_DISPLAY_XDISPLAY(display));
}

}  // namespace

void keep_pages_out_of_primary() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  ::GtkClipboard* primary = gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY);
  g_signal_connect(primary, "owner-change", G_CALLBACK(on_owner_change), nullptr);
}

}  // namespace platform
