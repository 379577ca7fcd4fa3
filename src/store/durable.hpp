// Whole-file reads and durable writes for the store.
//
// A store file is written to a temporary file in the same folder, forced to
// the disk, renamed over its name and the folder forced too: a crash or a full
// disk leaves either the old file or the new one, never a half-written record
// that would make a visit unreadable for good.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "store/sealing.hpp"

namespace store {

std::expected<void, std::string> write_synced(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes);

std::expected<Bytes, std::string> read_whole(const std::filesystem::path& path);

// A regular file opened for reading, its size taken when it was opened.
class ReadFile {
 public:
  static std::expected<ReadFile, std::string> open(const std::filesystem::path& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ReadFile& operator=(ReadFile&&) = delete;
  ~ReadFile();

  std::uint64_t size() const { return size_; }
  std::expected<Bytes, std::string> read_all();
  // The file between `before` and `after` bytes of room (for sealing in place).
  std::expected<Bytes, std::string> read_all_framed(std::size_t before, std::size_t after);

 private:
  ReadFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::uint64_t size_ = 0;
  std::filesystem::path path_;
};

}  // namespace store
