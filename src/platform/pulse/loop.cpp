#include "platform/pulse/loop.hpp"

#include "base/clock.hpp"
#include "settings.hpp"

namespace platform::pulse {
namespace {

void on_context_state(pa_context*, void* loop) { static_cast<Loop*>(loop)->wake(); }
void on_operation_state(pa_operation*, void* loop) { static_cast<Loop*>(loop)->wake(); }

// Connected, or never going to be.
bool settled(pa_context_state_t state) { return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state); }

void release(pa_context* context) {
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

}  // namespace

Loop& Loop::shared() {
  static Loop* const loop = new Loop();
  return *loop;
}

Loop::Loop() {
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) return;
  pa_threaded_mainloop_set_name(mainloop_, "pulse-loop");
  if (pa_threaded_mainloop_start(mainloop_) < 0) {
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
  }
}

Loop::Lock::Lock(Loop& loop) : loop_(loop) {
  if (!loop_.broken()) pa_threaded_mainloop_lock(loop_.mainloop_);
}

Loop::Lock::~Lock() {
  if (!loop_.broken()) pa_threaded_mainloop_unlock(loop_.mainloop_);
}

Loop::ContextRef Loop::context(const Lock& lock) {
  if (broken()) return ContextRef();
  // A server that went away leaves a failed context; the next use dials again.
  if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
    release(context_);
    context_ = nullptr;
  }
  if (context_ == nullptr) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, settings::product_name);
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, settings::app_id);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_), settings::product_name, props);
    pa_proplist_free(props);
    if (context_ == nullptr) return ContextRef();
    pa_context_set_state_callback(context_, on_context_state, this);
    // No autospawn: the desktop runs its own server, and one started from
    // here would only hide that none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      release(context_);
      context_ = nullptr;
      return ContextRef();
    }
  }
  // Another caller may replace the context while this one waits.
  wait(lock, [this] { return context_ == nullptr || settled(pa_context_get_state(context_)); }, connect_timeout);
  if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return ContextRef();
  return ContextRef(pa_context_ref(context_));
}

bool Loop::wait(const Lock&, const std::function<bool()>& ready, Timeout timeout) {
  if (broken()) return ready();
  base::Clock& clock = base::system_clock();
  const base::TimePoint deadline = clock.now() + timeout;
  while (!ready()) {
    const base::Duration left = deadline - clock.now();
    if (left <= base::Duration::zero()) break;
    // Read while the loop is locked: a callback's wake() after this point
    // moves the generation on, so no wake-up falls between the two locks.
    std::unique_lock woken(wake_mutex_);
    const std::uint64_t seen = generation_;
    pa_threaded_mainloop_unlock(mainloop_);
    clock.wait_for(woken, wake_cv_, left, [&] { return generation_ != seen; });
    woken.unlock();
    pa_threaded_mainloop_lock(mainloop_);
  }
  return ready();
}

bool Loop::complete(const Lock& lock, pa_operation* op, Timeout timeout) {
  if (op == nullptr) return false;
  pa_operation_set_state_callback(op, on_operation_state, this);
  wait(lock, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  const pa_operation_state_t state = pa_operation_get_state(op);
  if (state == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return state == PA_OPERATION_DONE;
}

void Loop::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    ++generation_;
  }
  wake_cv_.notify_all();
}

}  // namespace platform::pulse

#if defined(__SANITIZE_THREAD__)
// libpulse is not built for ThreadSanitizer: it sets up its internal static
// mutexes once, published through atomics the sanitizer cannot see, and the
// first lock of such a mutex from another thread reads as a race. Reports
// whose stacks pass through libpulse itself are left out; our own state is
// still checked.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulsecommon-*.so\nrace:libpulse.so*\n"; }
#endif
