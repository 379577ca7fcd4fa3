// The file helpers every layer uses, on real files: the atomic replace under
// an odd umask and with a link in the target's place, whole writes into a
// full device and through signals, private folders, and hex against the C
// library's printf.
#include "base/posix_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceAtomically, GivesTheExactModeAndReplacesALinkWithoutWritingThroughIt) {
  support::TempDir temp;
  const fs::path elsewhere = temp.path() / "elsewhere";
  std::ofstream(elsewhere) << "not to be touched";
  fs::create_symlink(elsewhere, temp.path() / "target");
  base::Fd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.get(), 0);

  struct Case {
    mode_t mode;
    Bytes bytes;
  };
  const Case cases[] = {{0600, Bytes(5000, 7)}, {0755, Bytes{1, 2, 3}}, {0600, Bytes{}}};
  Umask odd(0077);  // would take the executable's group and other bits away
  for (const Case& c : cases) {
    ASSERT_TRUE(base::replace_atomically(folder.get(), "target", c.bytes, c.mode));
    EXPECT_FALSE(fs::is_symlink(temp.path() / "target"));
    EXPECT_EQ(read_file(temp.path() / "target"), c.bytes) << "no tail of a longer file may remain";
    EXPECT_EQ(mode_of(temp.path() / "target"), c.mode);
  }
  EXPECT_EQ(read_file(elsewhere), (Bytes{'n', 'o', 't', ' ', 't', 'o', ' ', 'b', 'e', ' ', 't', 'o', 'u', 'c', 'h',
                                         'e', 'd'}));
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"elsewhere", "target"})) << "no temporary file left";
}

TEST(ReplaceAtomically, AFailedRenameLeavesTheOldFileAndNoTemporaryFile) {
  support::TempDir temp;
  fs::create_directories(temp.path() / "target" / "inside");  // a folder that is not empty cannot be renamed over
  base::Fd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto replaced = base::replace_atomically(folder.get(), "target", Bytes(100, 1), 0600);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().step, base::ReplaceFailure::Step::rename);
  EXPECT_NE(replaced.error().err, 0);
  EXPECT_TRUE(fs::is_directory(temp.path() / "target" / "inside"));
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"target"}));
}

// A device that takes nothing: the count comes back short with errno set,
// never a loop and never a success.
TEST(WriteAll, AFullDeviceGivesAShortCountAndItsErrno) {
  base::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (full.get() < 0) GTEST_SKIP() << "no /dev/full";
  const Bytes bytes(4096, 1);
  errno = 0;
  EXPECT_EQ(base::write_all(full.get(), bytes), 0u);
  EXPECT_EQ(errno, ENOSPC);
  errno = 0;
  EXPECT_EQ(base::pwrite_all(full.get(), bytes, 0), 0u);
  EXPECT_NE(errno, 0);
}

// A signal that lands while a write waits on a full pipe cuts the write
// short, or fails it with EINTR when nothing was written yet: either way the
// whole of the bytes must still arrive, in order.
TEST(WriteAll, GoesOnAfterSignalsCutItsWritesShort) {
  struct sigaction interrupting {};
  interrupting.sa_handler = [](int) {};  // no SA_RESTART: blocked writes return early
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupting, &old), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  base::Fd reader(ends[0]);
  base::Fd writer_end(ends[1]);

  Bytes bytes(std::size_t{1} << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::size_t written = 0;
  int err = 0;
  std::thread writer([&] {
    written = base::write_all(writer_end.get(), bytes);
    err = errno;
    writer_end = base::Fd();  // the reader sees the end even if the write gave up
  });

  Bytes got;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    ssize_t n = ::read(reader.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), chunk.begin(), chunk.begin() + n);
  }
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(written, bytes.size()) << std::strerror(err);
  EXPECT_TRUE(got == bytes) << got.size() << " bytes arrived";
}

TEST(PwriteAll, WritesAtTheOffsetAndLeavesThePositionAlone) {
  support::TempDir temp;
  const fs::path p = temp.path() / "f";
  base::Fd file(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(base::write_all(file.get(), Bytes{1, 2, 3, 4, 5}), 5u);
  ASSERT_EQ(base::pwrite_all(file.get(), Bytes{9, 9}, 1), 2u);
  ASSERT_EQ(base::write_all(file.get(), Bytes{6}), 1u);
  EXPECT_EQ(read_file(p), (Bytes{1, 9, 9, 4, 5, 6}));
}

TEST(SyncFile, RetriesASyncCutShortBySignals) {
  int calls = 0;
  base::SyncFn interrupted_twice = [&](int) {
    errno = ++calls <= 2 ? EINTR : 0;
    return calls <= 2 ? -1 : 0;
  };
  EXPECT_TRUE(base::sync_file(-1, interrupted_twice));
  EXPECT_EQ(calls, 3);
  base::SyncFn failing = [&](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_FALSE(base::sync_file(-1, failing));
  EXPECT_EQ(errno, EIO);
}

TEST(MakePrivateFolders, MakesEachMissingFolderOwnerOnlyAndLeavesOthersAlone) {
  support::TempDir temp;
  fs::create_directory(temp.path() / "there");
  fs::permissions(temp.path() / "there", fs::perms(0755), fs::perm_options::replace);
  Umask open_to_all(0);
  ASSERT_TRUE(base::make_private_folders(temp.path() / "there" / "a" / "b"));
  EXPECT_EQ(mode_of(temp.path() / "there"), 0755u);
  EXPECT_EQ(mode_of(temp.path() / "there" / "a"), 0700u);
  EXPECT_EQ(mode_of(temp.path() / "there" / "a" / "b"), 0700u);
  EXPECT_TRUE(base::make_private_folders(temp.path() / "there" / "a" / "b")) << "made already";

  std::ofstream(temp.path() / "file") << "x";
  auto blocked = base::make_private_folders(temp.path() / "file" / "c");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().folder, temp.path() / "file") << "the step that could not be made";
  EXPECT_EQ(blocked.error().err, EEXIST);
}

TEST(Hex, MatchesPrintf) {
  Bytes every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<std::uint8_t>(b));
  std::string expected;
  for (std::uint8_t b : every) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    expected += two;
  }
  EXPECT_EQ(base::hex(every), expected);
  EXPECT_EQ(base::hex(Bytes{}), "");
}

}  // namespace
