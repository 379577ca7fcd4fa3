#include "base/posix_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "base/hex.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

// Written at most this much per system call.
constexpr std::size_t io_chunk = std::size_t{1} << 24;
constexpr mode_t private_folder = 0700;

// A name beside the target that no other writer picks: two writers of one
// file never share a temporary file (O_EXCL refuses the rare collision).
std::string temporary_name(std::string_view name) {
  std::string temp = ".";
  temp.append(name).append(".tmp-");
  std::array<std::uint8_t, 6> random{};
  if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) == static_cast<ssize_t>(random.size())) {
    temp.append(hex(random));
  } else {
    static std::atomic<unsigned> count{0};
    temp.append(std::to_string(::getpid())).append("-").append(std::to_string(count++));
  }
  return temp;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The loop of write_all and pwrite_all; `put` writes from `done` on.
template <typename Put>
std::size_t put_all(std::span<const std::uint8_t> bytes, Put put) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = put(bytes.data() + done, std::min(io_chunk, bytes.size() - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done;
    if (n == 0) {
      errno = ENOSPC;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

std::string errno_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

std::size_t write_all(int fd, std::span<const std::uint8_t> bytes) {
  return put_all(bytes, [&](const std::uint8_t* from, std::size_t n, std::size_t) { return ::write(fd, from, n); });
}

std::size_t pwrite_all(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  return put_all(bytes, [&](const std::uint8_t* from, std::size_t n, std::size_t done) {
    return ::pwrite(fd, from, n, offset + static_cast<off_t>(done));
  });
}

bool sync_file(int fd, const SyncFn& sync) {
  for (;;) {
    if ((sync ? sync(fd) : ::fsync(fd)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::expected<void, ReplaceFailure> replace_atomically(int folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes, mode_t mode) {
  using Step = ReplaceFailure::Step;
  const std::string target(name);
  const std::string temp = temporary_name(name);

  // O_EXCL: a link planted under the temporary name is never followed.
  Fd file(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) return std::unexpected(ReplaceFailure{Step::create, errno});
  auto abandon = [&](Step step) {
    int err = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(ReplaceFailure{step, err});
  };
  // The umask can only take bits away from `mode`; this sets it exactly.
  if (::fchmod(file.get(), mode) != 0) return abandon(Step::create);
  if (write_all(file.get(), bytes) != bytes.size()) return abandon(Step::write);
  if (!sync_file(file.get())) return abandon(Step::sync);
  if (file.close() != 0) return abandon(Step::close);
  if (::renameat(folder, temp.c_str(), folder, target.c_str()) != 0) return abandon(Step::rename);

  // The rename lives in the folder: without this a power cut could bring
  // back the old file, or no file at all.
  if (!sync_file(folder)) return std::unexpected(ReplaceFailure{Step::sync_folder, errno});
  return {};
}

std::expected<void, FolderFailure> make_private_folders(const fs::path& path) {
  if (path.empty() || is_folder(path)) return {};
  if (path.has_parent_path() && path.parent_path() != path) {
    if (auto made = make_private_folders(path.parent_path()); !made) return made;
  }
  if (::mkdir(path.c_str(), private_folder) == 0) return {};
  const int err = errno;
  if (err == EEXIST && is_folder(path)) return {};  // made meanwhile by someone else
  return std::unexpected(FolderFailure{path, err});
}

}  // namespace base
