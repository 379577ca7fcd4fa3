// The desktop's CLIPBOARD selection through GTK, with the hint that tells
// clipboard managers to keep the text out of their history. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/clipboard.hpp"

namespace platform {

class GtkClipboard final : public app::Clipboard {
 public:
  bool put_concealed(const std::string& text) override;
  void read_text(std::function<void(std::optional<std::string>)> done) override;
  void clear() override;
};

// Registers the GTK clipboard as the general clipboard. After gtk_init.
void install_gtk_clipboard();

}  // namespace platform
