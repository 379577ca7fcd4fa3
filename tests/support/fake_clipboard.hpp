// A clipboard in memory: its text, whether it was marked concealed, whether
// our copy is still the one it holds, and a switch to make it refuse writes.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/system/clipboard.hpp"

namespace fake {

class Clipboard final : public base::Clipboard {
 public:
  bool put_concealed(std::string text) override {
    std::lock_guard lock(mutex_);
    if (refuse) return false;
    text_ = std::move(text);
    concealed_ = true;
    owned_ = true;
    return true;
  }
  std::optional<std::string> own_text() const override {
    std::lock_guard lock(mutex_);
    return owned_ ? text_ : std::nullopt;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    ++clears_;  // counted even when it empties nothing
    if (!owned_) return;
    text_.reset();
    concealed_ = false;
    owned_ = false;
  }

  // Another program copies something (the same text, maybe), or empties the
  // clipboard: it owns the clipboard from then on.
  void copy_from_elsewhere(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    concealed_ = false;
    owned_ = false;
  }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool concealed() const {
    std::lock_guard lock(mutex_);
    return concealed_;
  }
  int clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
  }
  // Where the held text's characters are: the same place as the caller's
  // string when it was moved in, not copied.
  const char* text_data() const {
    std::lock_guard lock(mutex_);
    return text_ ? text_->data() : nullptr;
  }

  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  bool concealed_ = false;
  bool owned_ = false;
  int clears_ = 0;
};

}  // namespace fake
