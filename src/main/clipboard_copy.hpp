// copy_note's clear: a copied note leaves the clipboard 120 s after the
// latest copy, unless something else was copied over it meanwhile. A cut is
// never cleared: its text is nowhere else.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/handle.hpp"

namespace app {

inline constexpr std::chrono::seconds clipboard_lifetime{120};

// The clipboard's one pending clear, kept by the Desk. Every copy moves its
// deadline to clipboard_lifetime from now and one task waits for whichever
// deadline is the latest, so copies in quick succession never pile up threads.
class ClipboardClear : public std::enable_shared_from_this<ClipboardClear> {
 public:
  // Main thread, after a copy. False when no waiting task could be started.
  bool arm(base::Handle& app);
  // Main thread, after a cut: the clipboard no longer holds a copy, and the
  // pending clear (whose task runs out on its own) must not take the cut.
  void disarm();

 private:
  void wait(base::Handle& app);
  void clear_if_due(base::Handle& app);

  std::mutex mutex_;
  // None while the clipboard holds no copy of ours that is due a clear.
  std::optional<base::TimePoint> deadline_;
  bool waiting_ = false;
};

}  // namespace app
