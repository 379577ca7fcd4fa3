// Forcing a file to disk. Injectable so tests can count syncs.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace rec {

// Returns 0, or -1 with errno set, like fsync(2).
using SyncFn = std::function<int(int fd)>;

// Calls `sync` (fsync when empty) again while it fails with EINTR.
std::expected<void, std::string> sync_file(int fd, const SyncFn& sync);

// "what: strerror(errno)", for the I/O errors of the recording files.
std::string io_error(const std::string& what);

}  // namespace rec
