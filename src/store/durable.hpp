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
#include <string_view>

#include "base/posix_file.hpp"
#include "store/sealing.hpp"

namespace store {

std::expected<void, std::string> write_synced(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes);
// The same for the file `name` of the folder open as `folder` (see base/folder.hpp).
std::expected<void, std::string> write_synced_at(int folder, std::string_view name,
                                                 std::span<const std::uint8_t> bytes);

std::expected<Bytes, std::string> read_whole(const std::filesystem::path& path);

// A regular file opened for reading, its size taken when it was opened. A
// link in the file's place is refused, never followed.
class ReadFile {
 public:
  static std::expected<ReadFile, std::string> open(const std::filesystem::path& path);
  static std::expected<ReadFile, std::string> open_at(int folder, std::string_view name);

  std::uint64_t size() const { return size_; }
  std::expected<Bytes, std::string> read_all();
  // The file between `before` and `after` bytes of room (for sealing in place).
  std::expected<Bytes, std::string> read_all_framed(std::size_t before, std::size_t after);

 private:
  ReadFile(base::Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  base::Fd fd_;
  std::uint64_t size_ = 0;
  std::string name_;  // for error texts
};

}  // namespace store
