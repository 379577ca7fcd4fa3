#include "main/clipboard_copy.hpp"

#include "main/commands/bodies.hpp"
#include "main/desk/desk.hpp"

namespace app {

bool ClipboardClear::arm(base::Handle& app) {
  std::lock_guard lock(mutex_);
  deadline_ = app.runtime().clock().now() + clipboard_lifetime;
  if (!waiting_) waiting_ = app.runtime().detach([self = shared_from_this(), &app] { self->wait(app); });
  return waiting_;
}

void ClipboardClear::disarm() {
  std::lock_guard lock(mutex_);
  deadline_.reset();
}

void ClipboardClear::wait(base::Handle& app) {
  base::Clock& clock = app.runtime().clock();
  std::unique_lock lock(mutex_);
  for (base::Duration left; deadline_ && (left = *deadline_ - clock.now()) > base::Duration::zero();) {
    lock.unlock();
    clock.sleep_for(left);
    lock.lock();
  }
  waiting_ = false;
  lock.unlock();
  // The clipboard belongs to the main thread; the post never waits for it.
  app.post([self = shared_from_this(), &app] { self->clear_if_due(app); });
}

// On the main thread: a copy made since the task ended has a clear of its
// own to come, and a cut made since has none; otherwise the clipboard is
// emptied if it still holds our copy.
void ClipboardClear::clear_if_due(base::Handle& app) {
  {
    std::lock_guard lock(mutex_);
    if (!deadline_ || app.runtime().clock().now() < *deadline_) return;
    deadline_.reset();
  }
  base::Clipboard* clipboard = app.clipboard();
  if (clipboard != nullptr && clipboard->own_text()) clipboard->clear();
}

namespace cmd {

// A cut is concealed like a copy but stays until something replaces it: the
// note has already lost the text, so a clear would lose it for good.
base::Answer copy_note(Call& call) {
  base::Clipboard* clipboard = call.app.clipboard();
  if (clipboard == nullptr) return std::unexpected("copy_failed");
  const bool cut = call.args.opt_flag("cut").value_or(false);
  if (!clipboard->put_concealed(call.args.take_str("text"))) return std::unexpected("copy_failed");
  if (cut) {
    call.desk->clipboard_clear->disarm();
    return base::Json(nullptr);
  }
  if (!call.desk->clipboard_clear->arm(call.app)) {
    // Without its clear the note would stay on the clipboard for good: take
    // it back now rather than leave patient text behind.
    clipboard->clear();
    return std::unexpected("copy_failed");
  }
  return base::Json(nullptr);
}

}  // namespace cmd
}  // namespace app
