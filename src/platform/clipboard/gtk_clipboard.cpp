#include "platform/clipboard/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace platform {
namespace {

// Clipboard managers that honour this target leave the entry out of their
// history, as macOS ones do for a concealed pasteboard type.
constexpr const char* hint_target = "x-kde-passwordManagerHint";
constexpr std::string_view hint_value = "secret";

enum : guint { text_info = 1, hint_info = 2 };

::GtkClipboard* clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr ? nullptr : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

using Copy = GtkClipboard::Copy;

// GTK asks for the data each time another program pastes; the copy lives
// until GTK says the clipboard has passed to someone else.
void give_data(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owned) {
  if (info == hint_info) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(hint_value.data()), static_cast<gint>(hint_value.size()));
    return;
  }
  const std::string& text = (*static_cast<const std::shared_ptr<Copy>*>(owned))->text;
  gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

// The clear callback: another owner took the clipboard, or we let it go.
void drop_data(::GtkClipboard*, gpointer owned) {
  auto* copy = static_cast<std::shared_ptr<Copy>*>(owned);
  (*copy)->held = false;
  delete copy;
}

}  // namespace

bool GtkClipboard::put_concealed(std::string text) {
  ::GtkClipboard* board = clipboard();
  if (board == nullptr) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, text_info);
  gtk_target_list_add(list, gdk_atom_intern_static_string(hint_target), 0, hint_info);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto copy = std::make_shared<Copy>(Copy{std::move(text)});
  auto* owned = new std::shared_ptr<Copy>(copy);
  // Never offered for storing at exit: a concealed note must not outlive us in a manager.
  // Setting our own data again first drops the earlier copy through drop_data.
  gboolean taken = gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), give_data, drop_data, owned);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!taken) {
    delete owned;
    return false;
  }
  last_ = std::move(copy);
  return true;
}

std::optional<std::string> GtkClipboard::own_text() const {
  if (!last_ || !last_->held) return std::nullopt;
  return last_->text;
}

void GtkClipboard::clear() {
  ::GtkClipboard* board = clipboard();
  if (board == nullptr || !last_ || !last_->held) return;
  // Lets go of the selection, so that no program can paste our copy any more;
  // GTK only does so while it owns it.
  gtk_clipboard_clear(board);
}

}  // namespace platform
