// Microphones whose callbacks the test drives: every open device hands its
// capture sender and lost flag to the test, which then delivers blocks and
// disconnections as the audio layer would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rec/mics.hpp"

namespace rectest {

// Describes how open() answers for one name: with open_error as its failure text, or with rate
// passed back in the OpenedMic. Having a Device is not enough, since the name must also be in
// names_.
struct Device {
  std::uint32_t rate = 16000;
  std::optional<std::string> open_error = std::nullopt;  // open fails with this text
};

class ScriptedMics final : public rec::Mics {
 public:

  // One open of a device, as the thread saw it.
  struct Open {
    std::string name;
    rec::CaptureSender to;
    rec::LostFlag lost;
    // Shared with the Guard inside the returned stream, so the test can still read it after the
    // stream is gone.
    std::shared_ptr<std::atomic<bool>> closed;
  };

  std::vector<std::string> names() override {
    std::lock_guard lock(mutex_);
    if (throw_on_names_) throw std::runtime_error("device list exploded");
    return names_;
  }
  std::optional<std::string> default_name() override {
    std::lock_guard lock(mutex_);
    return default_;
  }

  // Counts the attempt before any check, so open_attempts() includes refused opens while
  // open_count() covers the successful ones. The unnamed bool is ignored here.
  std::expected<rec::OpenedMic, std::string> open(const std::string& name, rec::CaptureSender to,
                                                  rec::LostFlag lost, bool) override {
    std::lock_guard lock(mutex_);
    ++open_attempts_;
    const auto it = devices_.find(name);
    // Both containers must know the name: remove() takes it out of names_ but keeps its Device,
    // and set_device() stores a Device without listing it.
    if (it == devices_.end() || std::find(names_.begin(), names_.end(), name) == names_.end())
      return std::unexpected(rec::kNoMicrophone);
    if (it->second.open_error) return std::unexpected(*it->second.open_error);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    opens_.push_back(Open{name, std::move(to), std::move(lost), closed});
    cv_.notify_all();
    return rec::OpenedMic{std::make_unique<Guard>(closed), it->second.rate};
  }

  // Keeps a single system stream: a second successful call replaces the sender and closed flag of
  // the first, while a refusal leaves them as they were.
  std::expected<rec::Stream, std::string> open_system(rec::CaptureSender to) override {
    std::lock_guard lock(mutex_);
    if (!system_allowed_) return std::unexpected("refused");
    system_ = std::move(to);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    system_closed_ = closed;
    return rec::Stream(std::make_unique<Guard>(closed));
  }

  // Script.
  void add(const std::string& name, Device d = Device()) {
    std::lock_guard lock(mutex_);
    // Adding a name twice replaces its Device but lists the name twice; remove() then erases both
    // entries.
    devices_[name] = d;
    names_.push_back(name);
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase(names_, name);
  }
  // The name is not checked against names_, so a test can set a default that is not listed.
  void set_default(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    default_ = std::move(name);
  }
  void set_device(const std::string& name, Device d) {
    std::lock_guard lock(mutex_);
    devices_[name] = d;
  }
  void allow_system(bool allowed) {
    std::lock_guard lock(mutex_);
    system_allowed_ = allowed;
  }
  void throw_on_names() {
    std::lock_guard lock(mutex_);
    throw_on_names_ = true;
  }

  // What the thread did.
  std::size_t open_count() {
    std::lock_guard lock(mutex_);
    return opens_.size();
  }
  int open_attempts() {
    std::lock_guard lock(mutex_);
    return open_attempts_;
  }
  // Returns a copy, so deliver() and disconnect() act on it after the lock is released. At least
  // one open must have succeeded, because back() on an empty vector is undefined; await_opens(1)
  // ensures that.
  Open last_open() {
    std::lock_guard lock(mutex_);
    return opens_.back();
  }
  // Waits (in real time) until the device has been opened `count` times in all.
  bool await_opens(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return opens_.size() >= count; });
  }

  // The device callbacks.
  bool deliver(std::vector<float> samples) { return last_open().to.send({rec::Side::Mic, std::move(samples)}); }
  bool deliver_call(std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    return system_.send({rec::Side::Call, std::move(samples)});
  }
  // Raises the lost flag of the newest open and nothing else: the name stays listed and can be
  // opened again unless the test also calls remove().
  void disconnect() { last_open().lost->store(true); }
  bool system_closed() {
    std::lock_guard lock(mutex_);
    // The null check makes this false until open_system() has succeeded once.
    return system_closed_ && system_closed_->load();
  }

 private:
  class Guard final : public rec::StreamGuard {
   public:
    explicit Guard(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
    // Destroying the guard is what marks a stream closed, so the flag shows when its owner let go
    // of it.
    ~Guard() override { closed_->store(true); }

   private:
    std::shared_ptr<std::atomic<bool>> closed_;
  };

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Device> devices_;
  std::vector<std::string> names_;
  std::optional<std::string> default_;
  std::vector<Open> opens_;
  int open_attempts_ = 0;
  bool system_allowed_ = true;
  bool throw_on_names_ = false;
  rec::CaptureSender system_;
  std::shared_ptr<std::atomic<bool>> system_closed_;
};

// Polls `cond` in real time for up to `limit`.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check after the deadline, so a condition that came true during the final sleep still
  // counts, and a zero limit still tests it once.
  return cond();
}

}  // namespace rectest
