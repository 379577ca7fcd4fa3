// The desktop's clipboard as copy_note uses it. Registered once at start;
// every call runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace app {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's contents with `text` as plain text, marked as
  // concealed so that clipboard histories leave it out. False when the
  // clipboard refused it.
  virtual bool put_concealed(const std::string& text) = 0;
  // Hands the clipboard's current plain text to `done`, later and on the main
  // thread; none when it holds no text or cannot be read.
  virtual void read_text(std::function<void(std::optional<std::string>)> done) = 0;
  // Empties the clipboard.
  virtual void clear() = 0;
};

// Registers the desktop's clipboard; done once, before the first command runs.
void install_clipboard(std::shared_ptr<Clipboard> clipboard);
// The registered clipboard, or null when the desktop has none.
std::shared_ptr<Clipboard> general_clipboard();

}  // namespace app
