#include "main/update/replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app::update {
namespace {

namespace fs = std::filesystem;

constexpr mode_t default_mode = 0755;

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<void, std::string> replace_executable(const fs::path& executable, std::span<const std::uint8_t> bytes) {
  struct stat old {};
  mode_t mode = ::stat(executable.c_str(), &old) == 0 ? (old.st_mode & 07777) : default_mode;
  fs::path folder = executable.has_parent_path() ? executable.parent_path() : fs::path(".");
  std::string temp = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();

  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("cannot create the new file"));
  bool written = write_all(fd, bytes) && ::fchmod(fd, mode) == 0 && sync_fd(fd);
  std::string error = written ? std::string() : failure("cannot write the new file");
  if (::close(fd) != 0 && written) {
    written = false;
    error = failure("cannot write the new file");
  }
  if (!written || ::rename(temp.c_str(), executable.c_str()) != 0) {
    if (written) error = failure("cannot put the new file in place");
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    sync_fd(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace app::update
