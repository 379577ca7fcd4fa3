/*
 * Flushes a file descriptor to disk, retrying interrupted calls, and words failures from errno.
 */
#include "rec/file_sync.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rec {

std::expected<void, std::string> sync_file(int fd, const SyncFn& sync) {
  for (;;) {
    const int rc = sync ? sync(fd) : ::fsync(fd);
    if (rc == 0) return {};
    if (errno != EINTR) return std::unexpected(io_error("sync"));
  }
}

// Reads errno, so call it before anything can overwrite it.
std::string io_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace rec
