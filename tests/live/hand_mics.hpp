// Microphones driven by hand: each open hands its capture sender to the
// test, which then delivers blocks as an audio callback would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rec/mics.hpp"

namespace live {

// A test names the microphones, lets the code under test open them, then picks an open by its
// index and pushes samples through the sender kept for it. Refusals and a failing name list are
// set up by hand too. One mutex guards all the lists, so a test can look on while another thread
// opens. The closed flag is shared between the record kept here and the guard handed to the
// opener.
class HandMics final : public rec::Mics {
 public:
  struct Open {
    std::string name;
    rec::CaptureSender to;
    std::shared_ptr<std::atomic<bool>> closed;
  };

  HandMics(std::vector<std::string> names = {}, std::optional<std::string> fallback = std::nullopt)
      : names_(std::move(names)), default_(std::move(fallback)) {}

  std::vector<std::string> names() override {
    std::lock_guard lock(mutex_);
    if (explode_) throw std::runtime_error("device list exploded");
    return names_;
  }
  std::optional<std::string> default_name() override {
    std::lock_guard lock(mutex_);
    return default_;
  }
  std::expected<rec::OpenedMic, std::string> open(const std::string& name, rec::CaptureSender to, rec::LostFlag,
                                                  bool) override {
    std::lock_guard lock(mutex_);
    // Recorded before the checks, so attempts() also holds the opens that failed, while
    // open_count() counts only those that succeeded. A refusal set by hand comes before the name
    // list, so it also answers for a name that isn't listed.
    attempts_.push_back(name);
    if (auto refusal = refusals_.find(name); refusal != refusals_.end()) return std::unexpected(refusal->second);
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) return std::unexpected(rec::kNoMicrophone);
    auto closed = std::make_shared<std::atomic<bool>>(false);
    opens_.push_back(Open{name, std::move(to), closed});
    return rec::OpenedMic{std::make_unique<Guard>(closed), 48000};
  }

  void refuse(const std::string& name, std::string text) {
    std::lock_guard lock(mutex_);
    refusals_[name] = std::move(text);
  }
  void explode() {
    std::lock_guard lock(mutex_);
    explode_ = true;
  }
  std::vector<std::string> attempts() {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  std::size_t open_count() {
    std::lock_guard lock(mutex_);
    return opens_.size();
  }
  // Returns a copy, usable after the lock is released; an index with no open behind it throws
  // std::out_of_range.
  Open open_at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return opens_.at(i);
  }
  bool deliver(std::size_t open, std::vector<float> samples) {
    // The send runs with the mutex already released, so a receiver that calls back into this class
    // can't deadlock on it.
    return open_at(open).to.send(rec::Block{rec::Side::Mic, std::move(samples)});
  }

 private:
  class Guard final : public rec::StreamGuard {
   public:
    explicit Guard(std::shared_ptr<std::atomic<bool>> closed) : closed_(std::move(closed)) {}
    // Dropping the guard is what closes a stream here. The flag is shared, so it outlives
    // whichever of the guard and the Open record goes first.
    ~Guard() override { closed_->store(true); }

   private:
    std::shared_ptr<std::atomic<bool>> closed_;
  };

  std::mutex mutex_;
  std::vector<std::string> names_;
  std::optional<std::string> default_;
  std::map<std::string, std::string> refusals_;
  std::vector<std::string> attempts_;
  std::vector<Open> opens_;
  bool explode_ = false;
};

}  // namespace live
