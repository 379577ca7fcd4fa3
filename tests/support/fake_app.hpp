// An application handle without windows: records events and window calls,
// runs posted work on demand, owns a runtime and a fake keychain, and holds
// the core over itself as start-up would (the core is what setup, dispatch
// and the background work take: an App stands in for it wherever one is asked).
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/handle.hpp"
#include "main/core.hpp"
#include "main/desk/desk.hpp"
#include "support/fake_keychain.hpp"

namespace fake {

struct Event {
  std::string name;
  base::Json payload;
  bool operator==(const Event&) const = default;
};

inline bool has_event(const std::vector<Event>& events, std::string_view name) {
  return std::ranges::any_of(events, [&](const Event& e) { return e.name == name; });
}

class Windows final : public base::Windows {
 public:
  std::vector<std::string> calls;  // "show main", "hide ves", ...
  bool main_visible = true;
  bool ves_visible = false;
  base::Size ves_size{380, 600};

  void show(std::string_view label) override { note("show", label, true); }
  void unminimize(std::string_view label) override { calls.push_back("unminimize " + std::string(label)); }
  void focus(std::string_view label) override { calls.push_back("focus " + std::string(label)); }
  void hide(std::string_view label) override { note("hide", label, false); }
  bool is_visible(std::string_view label) override { return label == "main" ? main_visible : ves_visible; }
  void move(std::string_view label, int x, int y) override {
    calls.push_back("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  std::optional<base::Size> outer_size(std::string_view) override { return ves_size; }

 private:
  void note(const char* what, std::string_view label, bool visible) {
    calls.push_back(std::string(what) + " " + std::string(label));
    (label == "main" ? main_visible : ves_visible) = visible;
  }
};

class App final : public base::Handle {
 public:
  explicit App(base::Clock& clock = base::system_clock()) : runtime_(clock) {}
  ~App() override { runtime_.wait_idle(); }

  void emit(std::string_view event, const base::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  base::Runtime& runtime() override { return runtime_; }
  base::Keychain& keychain() override { return keychain_; }
  base::Clipboard* clipboard() override { return clipboard_.get(); }
  base::Opener* opener() override { return opener_.get(); }
  base::Windows& windows() override { return windows_; }
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  void exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }

  // Runs what was posted to the "main thread", in order.
  void run_posted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& fn : work) fn();
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  app::Core& core() { return core_; }
  operator app::Core&() { return core_; }
  app::Desk* desk() { return core_.desk(); }
  void manage(std::unique_ptr<app::Desk> desk) { core_.place(std::move(desk)); }
  Keychain& fake_keychain() { return keychain_; }
  Windows& fake_windows() { return windows_; }
  // The desktop's clipboard and opener; none until a test gives them.
  void use_clipboard(std::shared_ptr<base::Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
  void use_opener(std::shared_ptr<base::Opener> opener) { opener_ = std::move(opener); }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::function<void()>> posted_;
  std::optional<int> exit_code_;
  Keychain keychain_;
  Windows windows_;
  std::shared_ptr<base::Clipboard> clipboard_;
  std::shared_ptr<base::Opener> opener_;
  app::Core core_{*this};
  base::Runtime runtime_;  // last: its tasks may still use the members above
};

}  // namespace fake
