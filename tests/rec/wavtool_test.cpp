// The command-line tool, checked from outside with sox.
#include <gtest/gtest.h>

#include "rec/wav_test_support.hpp"

namespace {

using rectest::quoted;
using rectest::TempDir;

// Runs the built wavtool binary through the shell and judges it by exit status, printed output and
// the files it leaves. Encoding is fed raw float samples from sox, and the result is decoded
// twice, by sox and by the reference decoder, which must agree. Repair is given files made by
// hand, each in the fixture's temporary folder.
std::filesystem::path wavtool() { return std::filesystem::path(TEST_BINARY_DIR) / "tools" / "wavtool" / "wavtool"; }

class WavtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(wavtool())) GTEST_SKIP() << "wavtool is not built";
    if (!rectest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  }
  TempDir dir;
};

TEST_F(WavtoolTest, EncodesAToneSoxReadsInWholeBlocks) {
  const auto out = dir / "tone.wav";
  const std::string cmd = "sox -q -n -t raw -e floating-point -b 32 -L -r 16000 -c 1 - synth 1.3 sine 440 vol 0.5 | " +
                          quoted(wavtool()) + " encode " + quoted(out);
  ASSERT_EQ(rectest::run(cmd), 0);
  const std::string count = rectest::capture("sox --i -s " + quoted(out));
  const long samples = std::stol(count);
  EXPECT_EQ(samples % 505, 0);
  // The last block is filled up: 1.3 s at 16 kHz is 20800 samples, which need 42 blocks of 505, so
  // 21210 come back.
  EXPECT_EQ(samples, (20800 + 504) / 505 * 505);
  const auto decoded = rectest::sox_decode(out, dir.path());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == rectest::reference_decode(rectest::read_bytes(out)));
}

TEST_F(WavtoolTest, RepairPrintsTheDataSizeKept) {
  // A 60-byte header, 40 whole blocks of 256 bytes and a torn block of 100. Repair must drop the
  // tail and keep 40 * 256 = 10240. The header is all zeros here, so that size cannot come from
  // it.
  rectest::write_bytes(dir / "cut.wav", std::vector<std::uint8_t>(60 + 40 * 256 + 100, 0));
  EXPECT_EQ(rectest::capture(quoted(wavtool()) + " repair " + quoted(dir / "cut.wav")), "10240\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "cut.wav"), 60u + 10240);
  EXPECT_NE(rectest::run(quoted(wavtool()) + " repair " + quoted(dir / "missing.wav") + " 2>/dev/null"), 0);
  EXPECT_EQ(rectest::run(quoted(wavtool()) + " nonsense 2>/dev/null"), 2);
}

// A symbolic link, or a hard link (the file's second name), in place of the
// recording.
TEST_F(WavtoolTest, RepairRefusesALinkAndLeavesItsTargetAsItWas) {
  namespace fs = std::filesystem;
  // The torn tail gives repair something to cut, so following the link would change the target and
  // fail the comparison below.
  const std::vector<std::uint8_t> cut(60 + 40 * 256 + 100, 7);
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    const fs::path outside = dir / (hard ? "outside-hard" : "outside-symbolic");
    const fs::path visit = dir / (hard ? "visit-hard" : "visit-symbolic");
    fs::create_directories(outside);
    rectest::write_bytes(outside / "cut.wav", cut);
    fs::create_directories(visit);
    if (hard) {
      fs::create_hard_link(outside / "cut.wav", visit / "recording.wav");
    } else {
      fs::create_symlink(outside / "cut.wav", visit / "recording.wav");
    }
    EXPECT_NE(rectest::run(quoted(wavtool()) + " repair " + quoted(visit / "recording.wav") + " 2>/dev/null"), 0);
    EXPECT_EQ(rectest::read_bytes(outside / "cut.wav"), cut);
    EXPECT_EQ(fs::is_symlink(visit / "recording.wav"), !hard);
    // Two names still share one file; replacing the recording by a new file would drop the count
    // to 1.
    EXPECT_EQ(fs::hard_link_count(outside / "cut.wav"), hard ? 2u : 1u);
  }
}

}  // namespace
