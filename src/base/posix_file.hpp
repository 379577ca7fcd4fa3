// The POSIX file helpers every layer uses: a descriptor closed when it goes
// out of scope, whole writes, syncs that survive a signal, errno as text, an
// atomic replace and private folders.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports close's own failure, which can carry a late
  // write error on some file systems.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// "what: " and the text of `err`.
std::string errno_text(std::string_view what, int err = errno);

// Writes all of `bytes`, going on after a short write or a signal. Returns
// how many were written; fewer means errno holds why (ENOSPC for a write
// that took nothing).
std::size_t write_all(int fd, std::span<const std::uint8_t> bytes);
// The same at `offset`, leaving the file position alone.
std::size_t pwrite_all(int fd, std::span<const std::uint8_t> bytes, off_t offset);

// Forces a file to the disk, or a folder's entries: `sync` (fsync when
// empty; tests count calls) again while it fails with EINTR. False with
// errno set.
using SyncFn = std::function<int(int fd)>;
bool sync_file(int fd, const SyncFn& sync = {});

// The step of a replace that failed, and its errno: each caller words it.
struct ReplaceFailure {
  enum class Step { create, write, sync, close, rename, sync_folder };
  Step step;
  int err;
};

// Puts `bytes` in place of the file `name` in the folder open as `folder`
// so that a crash or a full disk leaves either the old file or the new one,
// never a mix: a new file beside it (mode `mode`, whatever the umask) is
// written, synced and renamed over it, then the folder is synced. A link in
// the target's place is replaced, never written through. Only a failed sync
// of the folder comes after the rename: the new file is then in place.
std::expected<void, ReplaceFailure> replace_atomically(int folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes, mode_t mode);

// mkdir -p, each folder it makes readable by the user alone from the start
// (folders already there are left as they are). On failure, the folder that
// could not be made and its errno.
struct FolderFailure {
  std::filesystem::path folder;
  int err;
};
std::expected<void, FolderFailure> make_private_folders(const std::filesystem::path& path);

}  // namespace base
