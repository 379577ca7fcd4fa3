// The process's one connection to the PulseAudio server: a threaded main
// loop and a context on it, connected on first use and again whenever the
// server has gone away in between. Every wait for the loop's thread ends
// after a time-out, so a server that hangs never hangs a caller.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace platform::pulse {

using Timeout = std::chrono::milliseconds;

// How long a caller waits for the server to accept a connection, to answer
// a query, or to start a stream.
inline constexpr Timeout connect_timeout{2000};
inline constexpr Timeout reply_timeout{2000};

class Loop {
 public:
  // Started on first use and never stopped: streams of detached threads may
  // still be closing while the process exits.
  static Loop& shared();

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Holds the loop's lock: no callback runs while it is held. Never taken
  // on the loop's own thread (callbacks already hold it).
  class Lock {
   public:
    explicit Lock(Loop& loop);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    Loop& loop_;
  };

  // A reference to the context, which keeps it alive while another caller
  // replaces a context that failed. Dropped before the lock is released.
  class ContextRef {
   public:
    explicit ContextRef(pa_context* context = nullptr) : context_(context) {}
    ContextRef(ContextRef&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
    ContextRef& operator=(ContextRef&&) = delete;
    ~ContextRef() {
      if (context_ != nullptr) pa_context_unref(context_);
    }
    pa_context* get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

   private:
    pa_context* context_;
  };

  // The connected context, connecting first when there is none or the old
  // one failed; empty when no server accepts within connect_timeout.
  ContextRef context(const Lock&);

  // Waits, the lock released meanwhile, until `ready()` or `timeout`.
  // Returns ready(). Callbacks wake waiters through wake().
  bool wait(const Lock&, const std::function<bool()>& ready, Timeout timeout);

  // Waits for `op` to end and releases it; an operation still running at
  // the time-out is cancelled, so its callback never runs later. True when
  // it completed. A null `op` (the request could not be sent) is false.
  bool complete(const Lock&, pa_operation* op, Timeout timeout = reply_timeout);

  // From a callback on the loop's thread: wakes every waiter.
  void wake();

  // The loop could not be created: every request fails.
  bool broken() const { return mainloop_ == nullptr; }

 private:
  Loop();

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;

  // Waiters sleep on this, not on the loop's own condition, so that every
  // wait can end at a deadline of the steady clock.
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform::pulse
