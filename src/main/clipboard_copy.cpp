#include "main/clipboard_copy.hpp"

#include <atomic>

#include "base/system/clipboard.hpp"
#include "main/commands.hpp"

namespace app {
namespace {

std::atomic<std::shared_ptr<Clipboard>>& registered() {
  static std::atomic<std::shared_ptr<Clipboard>> instance;
  return instance;
}

// On the main thread: empties the clipboard when it still holds our own copy
// of `text`.
void clear_if_unchanged(const std::string& text) {
  std::shared_ptr<Clipboard> clipboard = general_clipboard();
  if (clipboard && clipboard->own_text() == text) clipboard->clear();
}

}  // namespace

void install_clipboard(std::shared_ptr<Clipboard> clipboard) { registered().store(std::move(clipboard)); }

std::shared_ptr<Clipboard> general_clipboard() { return registered().load(); }

void clear_clipboard(Handle& app, const std::string& text) {
  app.runtime().sleep(clipboard_lifetime);
  // The clipboard belongs to the main thread; the post never waits for it.
  app.post([text] { clear_if_unchanged(text); });
}

namespace cmd {

Answer copy_note(Call& call) {
  std::shared_ptr<Clipboard> clipboard = general_clipboard();
  if (!clipboard) return std::unexpected("copy_failed");
  std::string text = call.args.str("text");
  if (!clipboard->put_concealed(text)) return std::unexpected("copy_failed");

  Handle& app = call.app;
  if (!app.runtime().detach([&app, text] { clear_clipboard(app, text); })) {
    // Without its clear the note would stay on the clipboard for good: take
    // it back now rather than leave patient text behind.
    clipboard->clear();
    return std::unexpected("copy_failed");
  }
  return Json(nullptr);
}

}  // namespace cmd
}  // namespace app
