// What the sends and the background sender share: one send at a time, one
// sender task at a time, and no kick lost while a sender runs.
#pragma once

#include <atomic>

namespace app {

struct SenderState {
  // A send holds this (through a FlagGuard) while it uploads; another send
  // meanwhile answers "busy".
  std::atomic<bool> is_sending{false};
  // A sender task runs, or is about to.
  std::atomic<bool> is_kicking{false};
  // A kick arrived after the running sender last listed the store: the
  // sender runs again instead of stopping, so no kick is ever lost.
  std::atomic<bool> kick_pending{false};

  // A kick: noted for the sender that runs; true when the caller is to start one.
  bool kick() {
    kick_pending.store(true);
    return !is_kicking.exchange(true);
  }
  // The sender is about to list the store, which answers every kick until now.
  void listing() { kick_pending.store(false); }
  // The end of a sender's run: true when it stops, false when it runs again,
  // which it does when a kick came after its last listing and found it still
  // running (unless a new sender took over meanwhile).
  bool may_stop() {
    is_kicking.store(false);
    if (!kick_pending.load()) return true;
    return is_kicking.exchange(true);
  }
  // The sender a kick asked for could not be started.
  void not_started() { is_kicking.store(false); }
};

}  // namespace app
