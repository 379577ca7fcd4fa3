// Microphones the test scripts and drives: a list of names and a default,
// devices that open at a chosen rate or refuse with a chosen text, and the
// computer's own audio allowed or refused. Every open hands its capture
// sender and lost flag to the test, which then delivers blocks and
// disconnections as the audio layer's callbacks would.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "rec/mics.hpp"

namespace fake {

// How one device opens.
struct Device {
  std::uint32_t rate = 48000;
  std::optional<std::string> open_error = std::nullopt;  // open fails with this text
};

class Mics final : public rec::Mics {
 public:
  // One open of a device, as the recorder saw it.
  struct Open {
    std::string name;
    rec::CaptureSender to;
    rec::LostFlag lost;
    std::shared_ptr<std::atomic<bool>> closed;
  };

  // `names` in the system's order, `fallback` the system's default; each
  // device opens as `usual` until the test says otherwise.
  explicit Mics(std::vector<std::string> names = {}, std::optional<std::string> fallback = std::nullopt,
                Device usual = {})
      : names_(std::move(names)), default_(std::move(fallback)), usual_(std::move(usual)) {}

  std::vector<std::string> names() override {
    std::lock_guard lock(mutex_);
    if (throw_on_names_) throw std::runtime_error("device list exploded");
    return names_;
  }
  std::optional<std::string> default_name() override {
    std::lock_guard lock(mutex_);
    return default_;
  }

  std::expected<rec::OpenedMic, std::string> open(const std::string& name, rec::CaptureSender to,
                                                  rec::LostFlag lost, bool) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back(name);
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return std::unexpected(rec::no_microphone);
    Device device = devices_.contains(name) ? devices_[name] : usual_;
    if (device.open_error) return std::unexpected(*device.open_error);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    opens_.push_back(Open{name, std::move(to), std::move(lost), closed});
    cv_.notify_all();
    return rec::OpenedMic{std::make_unique<Guard>(closed), device.rate};
  }

  std::expected<rec::Stream, std::string> open_system(rec::CaptureSender to) override {
    std::lock_guard lock(mutex_);
    if (!system_allowed_) return std::unexpected(rec::screen_permission);
    system_ = std::move(to);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    system_closed_ = closed;
    return rec::Stream(std::make_unique<Guard>(closed));
  }

  // Script.
  void add(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
  }
  void add(const std::string& name, Device device) {
    std::lock_guard lock(mutex_);
    devices_[name] = std::move(device);
    names_.push_back(name);
  }
  void remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase(names_, name);
  }
  void set_default(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    default_ = std::move(name);
  }
  void set_device(const std::string& name, Device device) {
    std::lock_guard lock(mutex_);
    devices_[name] = std::move(device);
  }
  void refuse(const std::string& name, std::string text) {
    std::lock_guard lock(mutex_);
    Device& device = devices_.contains(name) ? devices_[name] : (devices_[name] = usual_);
    device.open_error = std::move(text);
  }
  // Off until allowed, as for a source of microphones that cannot hear the computer.
  void allow_system(bool allowed) {
    std::lock_guard lock(mutex_);
    system_allowed_ = allowed;
  }
  void throw_on_names() {
    std::lock_guard lock(mutex_);
    throw_on_names_ = true;
  }

  // What the recorder did.
  std::vector<std::string> attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  int open_attempts() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(attempts_.size());
  }
  std::size_t open_count() {
    std::lock_guard lock(mutex_);
    return opens_.size();
  }
  Open open_at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return opens_.at(i);
  }
  Open last_open() {
    std::lock_guard lock(mutex_);
    return opens_.back();
  }
  // Waits (in real time) until devices have been opened `count` times in all.
  bool await_opens(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return opens_.size() >= count; });
  }

  // The device callbacks.
  bool deliver(std::vector<float> samples) { return last_open().to.send({rec::Side::Mic, std::move(samples)}); }
  bool deliver(std::size_t open, std::vector<float> samples) {
    return open_at(open).to.send({rec::Side::Mic, std::move(samples)});
  }
  bool deliver_call(std::vector<float> samples) {
    std::lock_guard lock(mutex_);
    return system_.send({rec::Side::Call, std::move(samples)});
  }
  void disconnect() { last_open().lost->store(true); }
  bool system_closed() {
    std::lock_guard lock(mutex_);
    return system_closed_ && system_closed_->load();
  }

 private:
  class Guard final : public rec::StreamGuard {
   public:
    explicit Guard(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
    ~Guard() override { closed_->store(true); }

   private:
    std::shared_ptr<std::atomic<bool>> closed_;
  };

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  std::optional<std::string> default_;
  Device usual_;
  std::map<std::string, Device> devices_;
  std::vector<std::string> attempts_;
  std::vector<Open> opens_;
  bool system_allowed_ = false;
  bool throw_on_names_ = false;
  rec::CaptureSender system_;
  std::shared_ptr<std::atomic<bool>> system_closed_;
};

}  // namespace fake
