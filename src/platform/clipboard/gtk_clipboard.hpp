// The desktop's CLIPBOARD selection through GTK, with the hint that tells
// clipboard managers to keep the text out of their history. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/system/clipboard.hpp"

namespace platform {

class GtkClipboard final : public base::Clipboard {
 public:
  // What GTK serves while we own the clipboard; `held` turns false when GTK
  // says the clipboard has passed to someone else (or was cleared).
  struct Copy {
    std::string text;
    bool held = true;
  };

  bool put_concealed(std::string text) override;
  std::optional<std::string> own_text() const override;
  void clear() override;

 private:
  std::shared_ptr<Copy> last_;
};

}  // namespace platform
