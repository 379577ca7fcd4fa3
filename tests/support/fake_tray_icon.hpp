// A tray icon that records what it was told, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/system/tray_icon.hpp"

namespace fake {

// Turns each setter call into one line of text and appends it to a single list, so a test can
// compare the order of image, template and tooltip changes together. The mutex guards that list,
// so one thread may make the calls while another reads them.
class TrayIcon final : public base::TrayIcon {
 public:
  void set_image(base::TrayImage image) override {
    const char* name = image == base::TrayImage::idle ? "idle" : image == base::TrayImage::halo ? "halo" : "no_halo";
    note(std::string("image ") + name);
  }
  void set_template(bool on) override { note(on ? "template on" : "template off"); }
  void set_tooltip(std::string_view text) override { note("tooltip " + std::string(text)); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> take_calls() {
    // Reading and emptying happen under one lock, so a call noted meanwhile lands in this result
    // or stays for the next.
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace fake
