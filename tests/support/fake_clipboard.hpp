// A clipboard in memory: its text, whether it was marked concealed, and a
// switch to make it refuse writes. Reads answer at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "main/clipboard.hpp"

namespace fake {

class Clipboard final : public app::Clipboard {
 public:
  bool put_concealed(const std::string& text) override {
    std::lock_guard lock(mutex_);
    if (refuse) return false;
    text_ = text;
    concealed_ = true;
    return true;
  }
  void read_text(std::function<void(std::optional<std::string>)> done) override { done(text()); }
  void clear() override {
    std::lock_guard lock(mutex_);
    text_.reset();
    concealed_ = false;
    ++clears_;
  }

  // Another program copies something.
  void copy_from_elsewhere(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    concealed_ = false;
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

  bool refuse = false;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  bool concealed_ = false;
  int clears_ = 0;
};

}  // namespace fake
