#include "store/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/fd.hpp"
#include "base/folder.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;

// Read or written at most this much per system call.
constexpr std::size_t io_chunk = std::size_t{1} << 24;

std::string failure(const char* what, std::string_view name, int err) {
  return std::string(what) + " " + std::string(name) + ": " + std::strerror(err);
}

int fsync_retrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, std::min(io_chunk, bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A name beside the target that no other writer picks: the random part keeps
// two writers of one record from sharing a temporary file.
std::string temporary_name(std::string_view name) {
  std::uint8_t r[6];
  std::string suffix;
  if (random_bytes(r)) {
    static constexpr char hex[] = "0123456789abcdef";
    for (auto b : r) {
      suffix.push_back(hex[b >> 4]);
      suffix.push_back(hex[b & 15]);
    }
  } else {
    suffix = std::to_string(::getpid());
  }
  return "." + std::string(name) + ".tmp-" + suffix;
}

}  // namespace

std::expected<void, std::string> write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::string name = path.filename().string();
  Fd folder = open_parent(path);
  if (folder.get() < 0) return std::unexpected(failure("cannot create", name, errno));
  return write_synced_at(folder.get(), name, bytes);
}

std::expected<void, std::string> write_synced_at(int folder, std::string_view name,
                                                 std::span<const std::uint8_t> bytes) {
  std::string target(name);
  std::string temp = temporary_name(name);

  // O_EXCL: a link planted under the temporary name is never followed.
  Fd file = open_in(folder, temp, O_WRONLY | O_CREAT | O_EXCL);
  if (file.get() < 0) return std::unexpected(failure("cannot create", name, errno));

  auto abandon = [&](const char* what) {
    int err = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(failure(what, name, err));
  };
  if (!write_all(file.get(), bytes)) return abandon("cannot write");
  if (fsync_retrying(file.get()) != 0) return abandon("cannot sync");
  if (file.close() != 0) return abandon("cannot close");
  // A link in the target's place is replaced by the file, never written through.
  if (::renameat(folder, temp.c_str(), folder, target.c_str()) != 0) return abandon("cannot replace");

  // The rename lives in the folder: without this a power cut could bring
  // back the old record, or no record at all.
  if (fsync_retrying(folder) != 0) return std::unexpected(failure("cannot sync the folder of", name, errno));
  return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const fs::path& path) {
  std::string name = path.filename().string();
  Fd folder = open_parent(path);
  if (folder.get() < 0) return std::unexpected(failure("cannot open", name, errno));
  return open_at(folder.get(), name);
}

std::expected<ReadFile, std::string> ReadFile::open_at(int folder, std::string_view name) {
  Fd fd = open_in(folder, name, O_RDONLY);
  if (fd.get() < 0) return std::unexpected(failure("cannot open", name, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure("cannot read", name, errno));
  ReadFile file(std::move(fd), std::string(name));
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

std::expected<Bytes, std::string> ReadFile::read_all() { return read_all_framed(0, 0); }

std::expected<Bytes, std::string> ReadFile::read_all_framed(std::size_t before, std::size_t after) {
  // Read what fstat saw; a file cut short meanwhile gives what is left.
  Bytes bytes(before + static_cast<std::size_t>(size_) + after);
  std::size_t done = 0;
  while (done < size_) {
    ssize_t n = ::read(fd_.get(), bytes.data() + before + done, std::min<std::size_t>(io_chunk, size_ - done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("cannot read", name_, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (done < size_) bytes.resize(before + done + after);
  return bytes;
}

std::expected<Bytes, std::string> read_whole(const fs::path& path) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  return file->read_all();
}

}  // namespace store
