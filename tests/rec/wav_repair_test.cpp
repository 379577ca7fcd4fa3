#include "rec/wav_repair.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "rec/wav_header.hpp"
#include "rec/wav_writer.hpp"
#include "rec/wav_test_support.hpp"

namespace {

using rectest::TempDir;
using rectest::read_bytes;
using rectest::u32_at;

TEST(PatchHeader, RepairTable) {
  struct Case {
    std::size_t size;
    std::uint64_t kept;
  } cases[] = {
      {60 + 40 * 256 + 100, 10240},
      {60 + 40 * 256, 10240},
      {30, 0},
      {0, 0},
      {60, 0},
      {60 + 255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    // Garbage everywhere, the old header included: it is neither read nor trusted.
    rectest::write_bytes(dir / "r.wav", std::vector<std::uint8_t>(c.size, 0xAB));
    auto kept = rec::patch_header(dir / "r.wav");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, c.kept);
    const auto bytes = read_bytes(dir / "r.wav");
    EXPECT_EQ(bytes.size(), 60 + c.kept);
    EXPECT_EQ(u32_at(bytes, 4), c.kept + 52);
    EXPECT_EQ(u32_at(bytes, 48), c.kept / 256 * 505);
    EXPECT_EQ(u32_at(bytes, 56), c.kept);
    EXPECT_EQ(u32_at(bytes, 28), 8110u);
  }
}

// Sparse files of recordings past 2 GB: the sample count is the one field
// that overflows first, and must not wrap round to a small number.
TEST(PatchHeader, HugeFilesKeepAFactCountThatDoesNotWrap) {
  constexpr std::uint64_t block = 256;
  constexpr std::uint64_t last_exact = 0xFFFFFFFFull / 505;  // the most blocks whose count fits
  struct Case {
    const char* name;
    std::uint64_t data;  // the data after the header
    std::uint64_t kept;
    std::uint32_t fact;
  } cases[] = {
      {"the largest exact count", last_exact * block, last_exact * block, static_cast<std::uint32_t>(last_exact * 505)},
      {"one block more", (last_exact + 1) * block, (last_exact + 1) * block, 0xFFFFFFFFu},
      {"the largest data a header holds", rec::max_data_bytes, rec::max_data_bytes, 0xFFFFFFFFu},
      {"past what a header holds", 6ull << 30, rec::max_data_bytes, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "r.wav";
    rectest::write_bytes(path, std::vector<std::uint8_t>(60, 0xAB));
    std::error_code sparse;
    std::filesystem::resize_file(path, 60 + c.data, sparse);
    if (sparse) GTEST_SKIP() << "no sparse file of " << c.data << " bytes here: " << sparse.message();

    auto kept = rec::patch_header(path);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, c.kept);
    EXPECT_EQ(std::filesystem::file_size(path), 60 + c.kept);
    std::vector<std::uint8_t> header(60);
    {
      std::ifstream in(path, std::ios::binary);
      in.read(reinterpret_cast<char*>(header.data()), 60);
    }
    EXPECT_EQ(u32_at(header, 4), c.kept + 52);
    EXPECT_EQ(u32_at(header, 48), c.fact);
    EXPECT_EQ(u32_at(header, 56), c.kept);
  }
}

TEST(PatchHeader, MissingFileIsAnErrorAndNotCreated) {
  TempDir dir;
  auto kept = rec::patch_header(dir / "gone.wav");
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().find("gone.wav"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.wav"));
}

TEST(PatchHeader, SyncsOnce) {
  TempDir dir;
  rectest::write_bytes(dir / "r.wav", std::vector<std::uint8_t>(100, 0));
  int syncs = 0;
  ASSERT_TRUE(rec::patch_header(dir / "r.wav", [&](int) { return ++syncs, 0; }));
  EXPECT_EQ(syncs, 1);
}

TEST(PatchHeader, SoxReadsTheRepairedFile) {
  if (!rectest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  {
    auto w = rec::Writer::with_limit(dir / "r.wav", std::make_shared<rec::Stats>(false), 10800);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write(rectest::tone(300, 1.5, 0.4)));  // 47 blocks, last header at 32
  }
  // Cut into the middle of a block, as a crash during a write would.
  std::filesystem::resize_file(dir / "r.wav", 60 + 40 * 256 + 77);
  auto kept = rec::patch_header(dir / "r.wav");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 40u * 256);
  const auto decoded = rectest::sox_decode(dir / "r.wav", dir.path());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 40u * 505);
  EXPECT_TRUE(*decoded == rectest::reference_decode(read_bytes(dir / "r.wav")));
}

// A real crash: a child writes with the real writer and reports every synced
// size through a pipe; the parent kills it with SIGKILL in mid-stream.
TEST(PatchHeader, RecoversAfterSigkill) {
  if (!rectest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const auto path = dir / "r.wav";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    auto stats = std::make_shared<rec::Stats>(false);
    auto w = rec::Writer::with_limit(path, stats, 10800);
    if (!w) ::_exit(2);
    const auto chunk = rectest::tone(220, 0.01, 0.3);  // 160 samples, like a capture block
    std::uint32_t reported = 0;
    for (;;) {
      if (!w->write(chunk)) ::_exit(3);
      // The header on disk changes only at a rewrite; report what it now says.
      const std::uint32_t synced = w->data_bytes() / rec::sync_every_bytes * rec::sync_every_bytes;
      if (synced != reported) {
        reported = synced;
        if (::write(fds[1], &reported, sizeof reported) != sizeof reported) ::_exit(4);
      }
    }
  }
  ::close(fds[1]);
  std::uint32_t synced = 0;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(::read(fds[0], &synced, sizeof synced), static_cast<ssize_t>(sizeof synced));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto kept = rec::patch_header(path);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept % 256, 0u);
  EXPECT_GE(*kept, synced);
  const auto decoded = rectest::sox_decode(path, dir.path());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), *kept / 256 * 505);
  EXPECT_GE(decoded->size(), std::size_t{synced} / 256 * 505);
}

}  // namespace
