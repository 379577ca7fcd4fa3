// A recording file cut off anywhere, with any bytes in it, is repaired into
// a header for the whole blocks it holds and those blocks, untouched.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/posix_file.hpp"
#include "rec/ima.hpp"
#include "rec/wav_header.hpp"
#include "rec/wav_repair.hpp"

namespace {

constexpr const char* file = "recording.wav";

// One folder for the whole run, in memory where there is a tmpfs for it (a
// file on disk makes each run many times slower), removed at exit. The
// repair opens the file by its name in it.
std::string folder_path;

int folder() {
  static const int fd = [] {
    folder_path = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/tm-fuzz-wav.XXXXXX" : "/tmp/tm-fuzz-wav.XXXXXX";
    if (mkdtemp(folder_path.data()) == nullptr) std::abort();
    std::atexit([] {
      ::unlinkat(folder(), file, 0);
      ::rmdir(folder_path.c_str());
    });
    return ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }();
  return fd;
}

std::vector<std::uint8_t> read_back() {
  base::Fd fd(::openat(folder(), file, O_RDONLY | O_CLOEXEC));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    base::Fd fd(::openat(folder(), file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (base::write_all(fd.get(), std::span(data, size)) != size) std::abort();
  }
  // Nothing is synced: the fuzzer's files are thrown away.
  auto kept = rec::patch_header(folder(), file, [](int) { return 0; });
  if (!kept) std::abort();

  const std::uint64_t whole = size < rec::header_bytes ? 0 : (size - rec::header_bytes) / rec::block_bytes * rec::block_bytes;
  if (*kept != whole) std::abort();
  const std::vector<std::uint8_t> repaired = read_back();
  if (repaired.size() != rec::header_bytes + whole) std::abort();
  const auto header = rec::wav_header(static_cast<std::uint32_t>(whole));
  if (std::memcmp(repaired.data(), header.data(), header.size()) != 0) std::abort();
  if (whole > 0 && std::memcmp(repaired.data() + rec::header_bytes, data + rec::header_bytes, whole) != 0)
    std::abort();
  return 0;
}
