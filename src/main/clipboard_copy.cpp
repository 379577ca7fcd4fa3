#include "main/clipboard_copy.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/system/clipboard.hpp"
#include "main/commands/bodies.hpp"

namespace app {
namespace {

// The clipboard's one pending clear. Every copy moves its deadline to
// clipboard_lifetime from now and one task waits for whichever deadline is
// the latest, so copies in quick succession never pile up threads.
class PendingClear : public std::enable_shared_from_this<PendingClear> {
 public:
  // Main thread, after a copy. False when no waiting task could be started.
  bool arm(base::Handle& app) {
    std::lock_guard lock(mutex_);
    deadline_ = app.runtime().clock().now() + clipboard_lifetime;
    if (!waiting_) waiting_ = app.runtime().detach([self = shared_from_this(), &app] { self->wait(app); });
    return waiting_;
  }

 private:
  void wait(base::Handle& app) {
    base::Clock& clock = app.runtime().clock();
    std::unique_lock lock(mutex_);
    for (base::Duration left; (left = deadline_ - clock.now()) > base::Duration::zero();) {
      lock.unlock();
      clock.sleep_for(left);
      lock.lock();
    }
    waiting_ = false;
    lock.unlock();
    // The clipboard belongs to the main thread; the post never waits for it.
    app.post([self = shared_from_this(), &clock] { self->clear_if_due(clock); });
  }

  // On the main thread: a copy made since the task ended has a clear of its
  // own to come; otherwise the clipboard is emptied if it still holds our copy.
  void clear_if_due(base::Clock& clock) {
    {
      std::lock_guard lock(mutex_);
      if (clock.now() < deadline_) return;
    }
    std::shared_ptr<base::Clipboard> clipboard = base::general_clipboard();
    if (clipboard && clipboard->own_text()) clipboard->clear();
  }

  std::mutex mutex_;
  base::TimePoint deadline_{};
  bool waiting_ = false;
};

struct Installed {
  std::shared_ptr<base::Clipboard> clipboard;
  std::shared_ptr<PendingClear> clear = std::make_shared<PendingClear>();
};

std::atomic<std::shared_ptr<const Installed>>& registered() {
  static std::atomic<std::shared_ptr<const Installed>> instance;
  return instance;
}

}  // namespace

}  // namespace app

void base::install_clipboard(std::shared_ptr<base::Clipboard> clipboard) {
  app::registered().store(std::make_shared<const app::Installed>(app::Installed{std::move(clipboard)}));
}

std::shared_ptr<base::Clipboard> base::general_clipboard() {
  std::shared_ptr<const app::Installed> installed = app::registered().load();
  return installed ? installed->clipboard : nullptr;
}

namespace app {
namespace cmd {

base::Answer copy_note(Call& call) {
  std::shared_ptr<const Installed> installed = registered().load();
  if (!installed || !installed->clipboard) return std::unexpected("copy_failed");
  base::Clipboard& clipboard = *installed->clipboard;
  if (!clipboard.put_concealed(call.args.take_str("text"))) return std::unexpected("copy_failed");
  if (!installed->clear->arm(call.app)) {
    // Without its clear the note would stay on the clipboard for good: take
    // it back now rather than leave patient text behind.
    clipboard.clear();
    return std::unexpected("copy_failed");
  }
  return base::Json(nullptr);
}

}  // namespace cmd
}  // namespace app
