/*
 * Reads whole files and replaces them atomically, turning system errors into texts that name the
 * file. The path versions open the parent folder and hand over to the versions that work on a
 * folder descriptor. A reader owns its descriptor and the size taken at opening, and that size
 * bounds what is read later.
 */
#include "store/durable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/folder.hpp"
#include "base/posix_file.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;

// Read at most this much per system call.
constexpr std::size_t io_chunk = std::size_t{1} << 24;

std::string failure(const char* what, std::string_view name, int err) {
  return base::errno_text(std::string(what) + " " + std::string(name), err);
}

// The store's words for the step of a replace that failed.
const char* failed_step(base::ReplaceFailure::Step step) {
  using Step = base::ReplaceFailure::Step;
  switch (step) {
    case Step::create: return "cannot create";
    case Step::write: return "cannot write";
    case Step::sync: return "cannot sync";
    case Step::close: return "cannot close";
    case Step::rename: return "cannot replace";
    case Step::sync_folder: return "cannot sync the folder of";
  }
  // Reached only by a value outside the enumerators.
  return "cannot write";
}

}  // namespace

std::expected<void, std::string> write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The name is taken before the folder is opened, so that no other call comes between a failed
  // open and the reading of errno.
  std::string name = path.filename().string();
  base::Fd folder = base::open_parent(path);
  if (folder.get() < 0) return std::unexpected(failure("cannot create", name, errno));
  return write_synced_at(folder.get(), name, bytes);
}

std::expected<void, std::string> write_synced_at(int folder, std::string_view name,
                                                 std::span<const std::uint8_t> bytes) {
  auto replaced = base::replace_atomically(folder, name, bytes, base::owner_only_file);
  if (!replaced) return std::unexpected(failure(failed_step(replaced.error().step), name, replaced.error().err));
  return {};
}

std::expected<ReadFile, std::string> ReadFile::open(const fs::path& path) {
  std::string name = path.filename().string();
  base::Fd folder = base::open_parent(path);
  if (folder.get() < 0) return std::unexpected(failure("cannot open", name, errno));
  return open_at(folder.get(), name);
}

std::expected<ReadFile, std::string> ReadFile::open_at(int folder, std::string_view name) {
  base::Fd fd = base::open_in(folder, name, O_RDONLY);
  if (fd.get() < 0) return std::unexpected(failure("cannot open", name, errno));
  struct stat st {};
  // The size comes from the open descriptor, not the name, so it belongs to this very file even if
  // the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(failure("cannot read", name, errno));
  ReadFile file(std::move(fd), std::string(name));
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

std::expected<Bytes, std::string> ReadFile::read_all() { return read_all_framed(0, 0); }

// Reading starts at the descriptor's current offset and leaves it at the end, so call this once
// per opened file. The file's bytes begin at index `before`.
std::expected<Bytes, std::string> ReadFile::read_all_framed(std::size_t before, std::size_t after) {
  // Read what fstat saw; a file cut short meanwhile gives what is left.
  Bytes bytes(before + static_cast<std::size_t>(size_) + after);
  std::size_t done = 0;
  while (done < size_) {
    // A read may return less than asked, so `done` tracks both the place in the buffer and the
    // remainder. A file of 40 MiB takes at least three calls, asking for 16, 16 and 8 MiB.
    ssize_t n = ::read(fd_.get(), bytes.data() + before + done, std::min<std::size_t>(io_chunk, size_ - done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("cannot read", name_, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // Keeps the room behind the data at its full length: with 10 before, 6 after and 60 of 100 bytes
  // read, 76 remain.
  if (done < size_) bytes.resize(before + done + after);
  return bytes;
}

std::expected<Bytes, std::string> read_whole(const fs::path& path) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(file.error());
  return file->read_all();
}

}  // namespace store
