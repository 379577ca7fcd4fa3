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

// GTK asks for the data each time another program pastes; the text lives
// until GTK says the clipboard has passed to someone else.
void give_data(::GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owned) {
  if (info == hint_info) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(hint_value.data()), static_cast<gint>(hint_value.size()));
    return;
  }
  const auto* text = static_cast<const std::string*>(owned);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_data(::GtkClipboard*, gpointer owned) { delete static_cast<std::string*>(owned); }

void give_text(::GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
      static_cast<std::function<void(std::optional<std::string>)>*>(data));
  try {
    (*done)(text == nullptr ? std::nullopt : std::optional<std::string>(text));
  } catch (...) {
    // Nothing may unwind into GTK.
  }
}

}  // namespace

bool GtkClipboard::put_concealed(const std::string& text) {
  ::GtkClipboard* board = clipboard();
  if (board == nullptr) return false;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, text_info);
  gtk_target_list_add(list, gdk_atom_intern_static_string(hint_target), 0, hint_info);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto* owned = new std::string(text);
  // Never offered for storing at exit: a concealed note must not outlive us in a manager.
  gboolean taken = gtk_clipboard_set_with_data(board, targets, static_cast<guint>(count), give_data, drop_data, owned);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!taken) delete owned;
  return taken;
}

void GtkClipboard::read_text(std::function<void(std::optional<std::string>)> done) {
  ::GtkClipboard* board = clipboard();
  if (board == nullptr) {
    done(std::nullopt);
    return;
  }
  gtk_clipboard_request_text(board, give_text, new std::function<void(std::optional<std::string>)>(std::move(done)));
}

void GtkClipboard::clear() {
  ::GtkClipboard* board = clipboard();
  if (board == nullptr) return;
  // Taking the clipboard before letting it go also empties it when another
  // program holds the same text.
  gtk_clipboard_set_text(board, "", 0);
  gtk_clipboard_clear(board);
}

void install_gtk_clipboard() { app::install_clipboard(std::make_shared<GtkClipboard>()); }

}  // namespace platform
