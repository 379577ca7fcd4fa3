/*
 * Rebuilds a recording's header from the file's length alone. The path form opens the parent
 * folder and hands over to the folder form, which measures, cuts, rewrites and syncs, stopping at
 * the first step that fails.
 */
#include "rec/wav_repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/folder.hpp"
#include "base/posix_file.hpp"
#include "rec/ima.hpp"
#include "rec/wav_header.hpp"

namespace rec {

std::expected<std::uint64_t, std::string> patch_header(const std::filesystem::path& path, const base::SyncFn& sync) {
  const base::Fd folder = base::open_parent(path);
  if (folder.get() < 0) return std::unexpected(base::errno_text("open " + path.filename().string()));
  return patch_header(folder.get(), path.filename().string(), sync);
}

std::expected<std::uint64_t, std::string> patch_header(int folder, std::string_view file, const base::SyncFn& sync) {
  const std::string name(file);
  const base::Fd fd = base::open_in(folder, name, O_RDWR);
  if (fd.get() < 0) return std::unexpected(base::errno_text("open " + name));

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::errno_text("stat " + name));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // With 256-byte blocks, a 1000-byte file has 940 bytes after the header: 3 whole blocks, 768
  // bytes, so it is cut to 828. A file shorter than the header counts as no data, and the truncate
  // below lengthens it to 60 bytes.
  const std::uint64_t whole = size < header_bytes ? 0 : (size - header_bytes) / block_bytes * block_bytes;
  // The cap also keeps the narrowing to 32 bits below from losing anything.
  const std::uint64_t data = std::min(whole, max_data_bytes);

  if (::ftruncate(fd.get(), static_cast<off_t>(header_bytes + data)) != 0)
    return std::unexpected(base::errno_text("truncate " + name));
  const auto header = wav_header(static_cast<std::uint32_t>(data));
  if (base::pwrite_all(fd.get(), header, 0) != header.size())
    return std::unexpected(base::errno_text("write " + name));
  if (!base::sync_file(fd.get(), sync)) return std::unexpected(name + " " + base::errno_text("sync"));
  return data;
}

}  // namespace rec
