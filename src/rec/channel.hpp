// An unbounded first-in first-out channel: many senders, one receiver.
// A send never blocks; it fails once the receiver is gone. The receiver sees
// the channel as disconnected once every sender is gone and it is empty.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.hpp"

namespace rec {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  int senders = 0;
  bool receiver_alive = true;
  // The receiver waits for the next value (not for a deadline): only then
  // does a send wake it.
  bool receiver_waits_for_value = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver has gone; the value is then dropped.
  bool send(T value) const {
    if (!state_) return false;
    bool wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      wake = state_->receiver_waits_for_value;
    }
    if (wake) state_->cv.notify_one();
    return true;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
  }

  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return pop();
  }

  // Waits until a value arrives, every sender is gone, or `deadline` passes on `clock`.
  std::optional<T> receive_until(base::TimePoint deadline, base::Clock& clock) {
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty() && state_->senders > 0) {
      const auto left = deadline - clock.now();
      if (left > base::Duration::zero()) {
        state_->receiver_waits_for_value = true;
        clock.wait_for(lock, state_->cv, left, [&] { return !state_->queue.empty() || state_->senders == 0; });
        state_->receiver_waits_for_value = false;
      }
    }
    return pop();
  }

  // Waits without a time limit; nothing once every sender is gone.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->receiver_waits_for_value = true;
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    state_->receiver_waits_for_value = false;
    return pop();
  }

  // Everything sent until `deadline` passes on `clock`, or until every sender
  // is gone. Sends meanwhile leave the receiver asleep: a thread that works in
  // passes wakes once a pass, not once for every block a device delivers.
  std::deque<T> drain_at(base::TimePoint deadline, base::Clock& clock) {
    std::unique_lock lock(state_->mutex);
    const auto left = deadline - clock.now();
    if (state_->senders > 0 && left > base::Duration::zero())
      clock.wait_for(lock, state_->cv, left, [&] { return state_->senders == 0; });
    return std::exchange(state_->queue, {});
  }

  bool disconnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.empty() && state_->senders == 0;
  }

 private:
  std::optional<T> pop() {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return v;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace rec
