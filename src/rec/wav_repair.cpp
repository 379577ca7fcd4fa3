#include "rec/wav_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fd.hpp"
#include "base/folder.hpp"
#include "rec/ima.hpp"
#include "rec/wav_header.hpp"

namespace rec {

using store::Fd;

std::expected<std::uint64_t, std::string> patch_header(const std::filesystem::path& path, const SyncFn& sync) {
  const Fd folder = store::open_parent(path);
  if (folder.get() < 0) return std::unexpected(io_error("open " + path.filename().string()));
  return patch_header(folder.get(), path.filename().string(), sync);
}

std::expected<std::uint64_t, std::string> patch_header(int folder, std::string_view file, const SyncFn& sync) {
  const std::string name(file);
  const Fd fd = store::open_in(folder, name, O_RDWR);
  if (fd.get() < 0) return std::unexpected(io_error("open " + name));

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error("stat " + name));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t whole = size < header_bytes ? 0 : (size - header_bytes) / block_bytes * block_bytes;
  const std::uint64_t data = std::min(whole, max_data_bytes);

  if (::ftruncate(fd.get(), static_cast<off_t>(header_bytes + data)) != 0)
    return std::unexpected(io_error("truncate " + name));
  const auto header = wav_header(static_cast<std::uint32_t>(data));
  std::size_t done = 0;
  while (done < header.size()) {
    const ssize_t n = ::pwrite(fd.get(), header.data() + done, header.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(io_error("write " + name));
    done += static_cast<std::size_t>(n);
  }
  if (auto synced = sync_file(fd.get(), sync); !synced) return std::unexpected(name + " " + synced.error());
  return data;
}

}  // namespace rec
