/*
 * Makes a folder refuse changes while an object lives and undoes that afterwards. The constructor
 * tries the immutable flag first and the permission bits second, and notes in how_ which one took;
 * the destructor reads how_ to undo just that one. When neither took, how_ stays none and why_
 * holds the reason.
 */
#include "support/frozen_folder.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {
namespace {

// Sets or clears FS_IMMUTABLE_FL, as chattr does; the errno on failure.
int set_immutable(const std::filesystem::path& folder, bool on) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int flags = 0;
  int err = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    // Kept at once, because the close below may overwrite errno.
    err = errno;
  } else {
    // Only this one bit changes; the folder's other flags are written back as they were read.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
  }
  ::close(fd);
  return err;
}

}  // namespace

FrozenFolder::FrozenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  int err = set_immutable(folder_, true);
  if (err == 0) {
    how_ = How::immutable;
    return;
  }
  // Root writes through a folder's permissions; anyone else does not.
  if (::geteuid() != 0 && ::chmod(folder_.c_str(), 0500) == 0) {
    how_ = How::read_only;
    return;
  }
  // err is still the one from the immutable attempt, not from chmod.
  why_ = "cannot make " + folder_.string() + " unchangeable here: " + std::strerror(err);
}

FrozenFolder::~FrozenFolder() {
  if (how_ == How::immutable) set_immutable(folder_, false);
  if (how_ == How::read_only) ::chmod(folder_.c_str(), 0700);
}

}  // namespace support
