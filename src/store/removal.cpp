#include "store/removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/folder.hpp"
#include "base/posix_file.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;

// Visit folders are flat; anything deeper than this is not ours to chase.
constexpr int max_depth = 16;

base::Fd open_folder_at(int dirfd, const char* name) {
  return base::Fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// "a/b/" names the same entry as "a/b".
fs::path without_trailing_slash(const fs::path& path) {
  return path.has_filename() ? path : path.parent_path();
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
  bool ok = true;
  {
    base::Fd folder = open_folder_at(dirfd, name);
    if (folder.get() < 0) return false;
    for (const std::string& child : entry_names(folder.get()))
      ok = remove_at(folder.get(), child.c_str(), depth + 1) && ok;
  }
  if (!ok) return false;
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool remove_tree(const fs::path& given) {
  fs::path path = without_trailing_slash(given);
  base::Fd parent = base::open_parent(path);
  if (parent.get() < 0) return errno == ENOENT;
  return remove_at(parent.get(), path.filename().c_str(), 0);
}

bool remove_in_folder(const fs::path& given, std::string_view name) {
  base::Fd fd = base::open_folder(given);
  if (fd.get() < 0) return errno == ENOENT;
  std::string n(name);
  return ::unlinkat(fd.get(), n.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace store
