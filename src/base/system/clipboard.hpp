// The desktop's clipboard as copy_note uses it, reached through the
// application handle; every call runs on the main thread.
#pragma once

#include <optional>
#include <string>

namespace base {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's contents with `text` as plain text, marked as
  // concealed so that clipboard histories leave it out. False when the
  // clipboard refused it. The text is kept, not copied.
  virtual bool put_concealed(std::string text) = 0;
  // The text of this program's own last put_concealed while the clipboard
  // still holds it; none once anything else (another program included) has
  // taken the clipboard. Told by ownership, never by reading the text back:
  // a read comes back with line ends changed and cut at a NUL.
  virtual std::optional<std::string> own_text() const = 0;
  // Empties the clipboard when it still holds our own copy; another
  // program's contents are never touched.
  virtual void clear() = 0;
};

}  // namespace base
