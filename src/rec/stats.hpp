// The live statistics of one recording and which source a block came from.
// Written by the recording thread and the mixed-file writer, read by the
// pages' polling and the tray; counters and flags need no lock.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace rec {

enum class Side { Mic, Call };

// A 32-bit float kept as its bit pattern, so loads and stores are plain atomics.
class AtomicLevel {
 public:
  void store(float v) { bits_.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint32_t> bits_{0};
};

struct Stats {
  explicit Stats(bool is_video) : video(is_video) {}
  Stats(const Stats&) = delete;
  Stats& operator=(const Stats&) = delete;

  // 16 kHz samples accepted by the writer of recording.wav.
  std::atomic<std::uint64_t> samples{0};
  // Samples since the microphone last gave anything but exact zeros.
  std::atomic<std::uint64_t> silent_run{0};
  // Samples since the computer audio was last audible.
  std::atomic<std::uint64_t> quiet_run{0};
  AtomicLevel you;
  AtomicLevel patient;
  std::atomic<bool> limit{false};
  const bool video;
  std::atomic<bool> reconnecting{false};
  std::atomic<bool> recheck{false};
  std::atomic<bool> tracks_capped{false};
  std::atomic<bool> disk_full{false};

  // One request, one check: the flag is taken, not just read.
  bool take_recheck() { return recheck.exchange(false); }

  std::string device() const {
    std::lock_guard lock(device_mutex_);
    return device_;
  }
  void set_device(std::string name) {
    std::lock_guard lock(device_mutex_);
    device_ = std::move(name);
  }
  std::optional<std::string> note() const {
    std::lock_guard lock(note_mutex_);
    return note_;
  }
  void set_note(std::optional<std::string> text) {
    std::lock_guard lock(note_mutex_);
    note_ = std::move(text);
  }

 private:
  mutable std::mutex device_mutex_;
  std::string device_;
  mutable std::mutex note_mutex_;
  std::optional<std::string> note_;
};

}  // namespace rec
