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
#include <vector>

#include "base/posix_file.hpp"
#include "rec/ima.hpp"
#include "rec/stats.hpp"

namespace rec {

// Block bytes written between two header rewrites (32 blocks, about a second).
inline constexpr std::uint32_t sync_every_bytes = 8192;

// 16-bit sample of a float: clamped to ±1, scaled by 32767, truncated toward
// zero. NaN is 0, so nothing undefined reaches the integer conversion.
// Written without branches so that loops over it vectorise.
inline std::int16_t to_pcm16(float x) {
  const float y = x == x ? x : 0.0f;
  const float clamped = y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
  return static_cast<std::int16_t>(clamped * 32767.0f);
}

class Writer {
 public:
  // Creates (or truncates) `path` and writes the header of an empty file.
  // `limit_seconds` × 16000 samples is the most the file takes; the writer
  // reports its count and the limit through `stats`.
  static std::expected<Writer, std::string> with_limit(const std::filesystem::path& path,
                                                       std::shared_ptr<Stats> stats, std::uint64_t limit_seconds,
                                                       base::SyncFn sync = {});

  Writer(Writer&& other) noexcept = default;
  Writer& operator=(Writer&& other) noexcept = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // take + commit. Samples beyond the limit are dropped (and `limit` set);
  // that is no error.
  std::expected<void, std::string> write(std::span<const float> samples);

  // The same in two steps, so that the blocks of several files can be
  // encoded side by side (encode_together) before each file is committed.
  void take(std::span<const float> samples);
  // Encodes the blocks not yet encoded and writes every whole block taken
  // with one write call; then, once 8192 bytes have gathered since the last
  // rewrite, rewrites the header and syncs.
  std::expected<void, std::string> commit();

  std::expected<void, std::string> fix_header();
  // Pads and writes the last partial block, then rewrites the header.
  std::expected<void, std::string> finish();

  std::uint32_t data_bytes() const { return data_bytes_; }

  // Encodes the waiting blocks of several writers side by side (see encode_blocks).
  friend void encode_together(std::span<Writer* const> writers);

 private:
  Writer(base::Fd fd, std::string name, std::shared_ptr<Stats> stats, std::uint64_t max_samples, base::SyncFn sync);
  std::size_t whole_blocks() const { return pcm_.size() / samples_per_block; }
  std::size_t pending() const { return pcm_.size() % samples_per_block; }
  std::uint64_t accepted() const;
  ImaJob job(std::size_t block);
  std::expected<void, std::string> write_blocks();

  base::Fd fd_;
  std::string name_;  // the file's name, for error texts
  std::shared_ptr<Stats> stats_;
  base::SyncFn sync_;
  Ima ima_;
  // Samples taken and not yet written: whole blocks, then at most 504 more.
  std::vector<std::int16_t> pcm_;
  // The encoded bytes of the first `encoded_` whole blocks of pcm_.
  std::vector<std::uint8_t> bytes_;
  std::size_t encoded_ = 0;
  std::uint64_t max_samples_ = 0;
  std::uint32_t data_bytes_ = 0;
  std::uint32_t unsynced_bytes_ = 0;
};

void encode_together(std::span<Writer* const> writers);

}  // namespace rec
