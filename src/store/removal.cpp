#include "store/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace store {
namespace {

namespace fs = std::filesystem;

// Visit folders are flat; anything deeper than this is not ours to chase.
constexpr int max_depth = 16;

int open_folder_at(int dirfd, const char* name) {
  return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// "a/b/" names the same entry as "a/b".
fs::path without_trailing_slash(const fs::path& path) {
  return path.has_filename() ? path : path.parent_path();
}

int open_parent(const fs::path& path) {
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::vector<std::string> entry_names(int fd) {
  std::vector<std::string> names;
  int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

bool remove_at(int dirfd, const char* name, int depth) {
  // Files and links (whatever they point at) go with one unlink.
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR || depth >= max_depth) return false;

  // O_NOFOLLOW: if the folder was swapped for a link since, this fails.
  int fd = open_folder_at(dirfd, name);
  if (fd < 0) return false;
  bool ok = true;
  for (const std::string& child : entry_names(fd)) ok = remove_at(fd, child.c_str(), depth + 1) && ok;
  ::close(fd);
  if (!ok) return false;
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool remove_tree(const fs::path& given) {
  fs::path path = without_trailing_slash(given);
  int parent = open_parent(path);
  if (parent < 0) return errno == ENOENT;
  bool ok = remove_at(parent, path.filename().c_str(), 0);
  ::close(parent);
  return ok;
}

bool remove_in_folder(const fs::path& given, std::string_view name) {
  fs::path folder = without_trailing_slash(given);
  int parent = open_parent(folder);
  if (parent < 0) return errno == ENOENT;
  int fd = open_folder_at(parent, folder.filename().c_str());
  int err = errno;
  ::close(parent);
  if (fd < 0) return err == ENOENT;
  std::string n(name);
  bool ok = ::unlinkat(fd, n.c_str(), 0) == 0 || errno == ENOENT;
  ::close(fd);
  return ok;
}

}  // namespace store
