// The asynchronous runtime: spawn a task, get a handle to wait on it (with or
// without a time-out), take its result out, or drop it without cancelling the
// task; or detach work that nobody waits for.
//
// Every task gets a thread of its own; there is no pool. Tasks wait on other
// tasks (a recording's start on the visit's creation, the visit's finish on
// that same task, the visit list on its two requests), and a fixed pool would
// deadlock once all of its workers wait; a thread per task cannot. Threads are detached: process exit
// does not wait for a task asleep in a back-off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/clock.hpp"

namespace base {

// The answer of a task whose body threw: never the exception's text, which
// could hold a piece of a service reply.
inline constexpr const char* internal_error = "internal_error";
inline constexpr const char* spawn_error = "Tallowmere could not start a background task.";

template <class T>
using Result = std::expected<T, std::string>;

namespace detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result<T>> result;
  Clock* clock = nullptr;

  void finish(Result<T> r) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
    }
    done_cv.notify_all();
  }
};

template <class R>
struct Flatten {
  using type = R;
};
template <class X>
struct Flatten<std::expected<X, std::string>> {
  using type = X;
};

}  // namespace detail

// A handle on a spawned task. Dropping it leaves the task running.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }

  bool finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  Result<T> wait() const {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->result.has_value(); });
    return *state_->result;
  }

  // Waits, then moves the result out (for a result that cannot or need not
  // be copied). Every handle on the task then sees a moved-from result.
  Result<T> take() {
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->result.has_value(); });
    return std::move(*state_->result);
  }

  // The result, or nothing when `d` passed first (the task keeps running).
  std::optional<Result<T>> wait_for(Duration d) const {
    std::unique_lock lock(state_->mutex);
    bool done = state_->clock->wait_for(lock, state_->done_cv, d, [&] { return state_->result.has_value(); });
    if (!done) return std::nullopt;
    return *state_->result;
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

class Runtime {
 public:
  explicit Runtime(Clock& clock = system_clock()) : clock_(&clock) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock() const { return *clock_; }
  void sleep(Duration d) const { clock_->sleep_for(d); }

  // Runs `body` on a thread of its own. A body returning
  // std::expected<X, std::string> gives a Task<X>; any other result R a Task<R>.
  template <class F>
  auto spawn(F&& body) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using T = typename detail::Flatten<R>::type;
    auto state = std::make_shared<detail::State<T>>();
    state->clock = clock_;
    bool started = launch([state, body = std::forward<F>(body)]() mutable { state->finish(run<T>(body)); });
    if (!started) state->finish(std::unexpected(std::string(spawn_error)));
    return Task<T>(std::move(state));
  }

  // Runs `body` on a thread of its own that nobody waits for; whatever it
  // returns or throws is dropped. False when no thread could be started: the
  // body never runs.
  template <class F>
  bool detach(F&& body) {
    return launch([body = std::forward<F>(body)]() mutable {
      using R = std::invoke_result_t<std::decay_t<F>&>;
      (void)run<typename detail::Flatten<R>::type>(body);
    });
  }

  // Tasks spawned by this runtime that have not ended yet.
  int running() const { return live_->count(); }
  // Waits until no task of this runtime runs (tests use it before teardown).
  void wait_idle() const { live_->wait_zero(); }

 private:
  struct Counter {
    std::mutex mutex;
    std::condition_variable cv;
    int n = 0;
    void begin() {
      std::lock_guard lock(mutex);
      ++n;
    }
    void end() {
      std::lock_guard lock(mutex);
      if (--n == 0) cv.notify_all();
    }
    int count() {
      std::lock_guard lock(mutex);
      return n;
    }
    void wait_zero() {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return n == 0; });
    }
  };

  // Starts `work` on a detached thread counted by running(); false when the
  // thread could not be made.
  template <class W>
  bool launch(W&& work) {
    auto counter = live_;
    counter->begin();
    try {
      std::thread([counter, work = std::forward<W>(work)]() mutable {
        work();
        counter->end();
      }).detach();
      return true;
    } catch (...) {
      counter->end();
      return false;
    }
  }

  template <class T, class F>
  static Result<T> run(F& body) noexcept {
    try {
      using R = std::invoke_result_t<F&>;
      if constexpr (std::is_void_v<R>) {
        body();
        return {};
      } else {
        return Result<T>(body());
      }
    } catch (...) {
      return std::unexpected(std::string(internal_error));
    }
  }

  Clock* clock_;
  std::shared_ptr<Counter> live_ = std::make_shared<Counter>();
};

}  // namespace base
