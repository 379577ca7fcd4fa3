// One recording file being written: 16 kHz float samples in, IMA ADPCM
// blocks out, with the header brought up to date and the file synced every
// 8192 data bytes so that a crash loses at most about a second.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "rec/file_sync.hpp"
#include "rec/ima.hpp"
#include "rec/stats.hpp"

namespace rec {

// Block bytes written between two header rewrites (32 blocks, about a second).
inline constexpr std::uint32_t kSyncEveryBytes = 8192;

// 16-bit sample of a float: clamped to ±1, scaled by 32767, truncated toward
// zero. NaN is 0, so nothing undefined reaches the integer conversion.
std::int16_t to_pcm16(float x);

class Writer {
 public:
  // Creates (or truncates) `path` and writes the header of an empty file.
  // `limit_seconds` × 16000 samples is the most the file takes; the writer
  // reports its count and the limit through `stats`.
  static std::expected<Writer, std::string> with_limit(const std::filesystem::path& path,
                                                       std::shared_ptr<Stats> stats, std::uint64_t limit_seconds,
                                                       SyncFn sync = {});

  Writer(Writer&& other) noexcept;
  Writer& operator=(Writer&& other) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // Samples beyond the limit are dropped (and `limit` set); that is no error.
  std::expected<void, std::string> write(std::span<const float> samples);
  std::expected<void, std::string> fix_header();
  // Pads and writes the last partial block, then rewrites the header.
  std::expected<void, std::string> finish();

  std::uint32_t data_bytes() const { return data_bytes_; }

 private:
  Writer(int fd, std::string name, std::shared_ptr<Stats> stats, std::uint64_t max_samples, SyncFn sync);
  std::uint64_t accepted() const;
  std::expected<void, std::string> write_block();
  void close();

  int fd_ = -1;
  std::string name_;  // the file's name, for error texts
  std::shared_ptr<Stats> stats_;
  SyncFn sync_;
  Ima ima_;
  std::array<std::int16_t, kSamplesPerBlock> pending_{};
  std::size_t pending_count_ = 0;
  std::uint64_t max_samples_ = 0;
  std::uint32_t data_bytes_ = 0;
  std::uint32_t unsynced_bytes_ = 0;
};

}  // namespace rec
