#include "store/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "store/fd.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;

// Read or written at most this much per system call.
constexpr std::size_t io_chunk = std::size_t{1} << 24;

std::string failure(const char* what, const fs::path& path, int err) {
  return std::string(what) + " " + path.filename().string() + ": " + std::strerror(err);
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
std::string temporary_name(const fs::path& path) {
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
  return "." + path.filename().string() + ".tmp-" + suffix;
}

}  // namespace

std::expected<void, std::string> write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  fs::path temp = folder / temporary_name(path);

  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(failure("cannot create", path, errno));

  auto abandon = [&](const char* what) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(what, path, err));
  };
  if (!write_all(file.get(), bytes)) return abandon("cannot write");
  if (fsync_retrying(file.get()) != 0) return abandon("cannot sync");
  if (file.close() != 0) return abandon("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return abandon("cannot replace");

  // The rename lives in the folder: without this a power cut could bring
  // back the old record, or no record at all.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::unexpected(failure("cannot open the folder of", path, errno));
  if (fsync_retrying(dir.get()) != 0) return std::unexpected(failure("cannot sync the folder of", path, errno));
  return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("cannot open", path, errno));
  ReadFile file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(failure("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure("cannot read", path, EISDIR));
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Bytes, std::string> ReadFile::read_all() { return read_all_framed(0, 0); }

std::expected<Bytes, std::string> ReadFile::read_all_framed(std::size_t before, std::size_t after) {
  // Read what fstat saw; a file cut short meanwhile gives what is left.
  Bytes bytes(before + static_cast<std::size_t>(size_) + after);
  std::size_t done = 0;
  while (done < size_) {
    ssize_t n = ::read(fd_, bytes.data() + before + done, std::min<std::size_t>(io_chunk, size_ - done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("cannot read", path_, errno));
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
