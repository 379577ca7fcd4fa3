#include "base/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace base {

namespace fs = std::filesystem;

namespace {

// A second name (a hard link, wherever it lies) would make the file also
// someone else's: a read could feed the store another file's content and a
// write, a repair's truncation above all, would change that other file too.
bool has_other_names(const struct stat& st) { return st.st_nlink != 1; }

}  // namespace

Fd open_folder(const fs::path& given) {
  // "a/b/" names the same folder as "a/b".
  fs::path path = given.has_filename() ? given : given.parent_path();
  Fd parent = open_parent(path);
  if (parent.get() < 0) return parent;
  return Fd(::openat(parent.get(), path.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd open_parent(const fs::path& path) {
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  return Fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd open_in(int folder, std::string_view name, int flags) {
  std::string n(name);
  // O_NONBLOCK only keeps a FIFO from blocking the open; it changes nothing
  // for the regular files that are let through. O_TRUNC waits until the
  // file is known to be fit: the open itself would empty whatever it names.
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd fd(::openat(folder, n.c_str(), open_flags, owner_only_file));
  if (fd.get() < 0) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fd(-1);
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return Fd(-1);
  }
  if (has_other_names(st)) {
    errno = EMLINK;
    return Fd(-1);
  }
  if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) return Fd(-1);
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return Fd(-1);
  // The umask can only take bits away from the mode asked for above; this
  // makes a new file exactly owner-only even under an odd umask.
  if ((flags & O_CREAT) && ::fchmod(fd.get(), owner_only_file) != 0) return Fd(-1);
  return fd;
}

bool is_file_in(int folder, std::string_view name) {
  std::string n(name);
  struct stat st {};
  return ::fstatat(folder, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && !has_other_names(st);
}

}  // namespace base
