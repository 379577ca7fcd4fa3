/*
 * Tests the path from float samples to a finished ADPCM WAV file: conversion to 16 bits, packing
 * into 256-byte blocks of 505 samples, and the 60-byte header in front. Most writer tests open a
 * file in a temporary folder, write, usually finish, and then compare the bytes on disk with sizes
 * worked out by hand. Others force failures through a sync callback, a missing folder, a hard link
 * or a file size limit. The encoder is also run directly and compared with a plain step-by-step
 * version, and its output is decoded by a reference decoder and outside tools.
 */
#include "rec/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rec/wav_header.hpp"
#include "rec/wav_test_support.hpp"

namespace {

using rectest::TempDir;
using rectest::read_bytes;
using rectest::u16_at;
using rectest::u32_at;

// Keeps the stats next to the writer that shares them, because the sample count and the limit flag
// are read there and not from the writer's results.
struct Opened {
  std::shared_ptr<rec::Stats> stats = std::make_shared<rec::Stats>(false);
  rec::Writer writer;
};

Opened open_writer(const std::filesystem::path& path, std::uint64_t seconds = 10800, base::SyncFn sync = {}) {
  auto stats = std::make_shared<rec::Stats>(false);
  auto w = rec::Writer::with_limit(path, stats, seconds, std::move(sync));
  // Throwing ends the calling test at once, so tests that expect creation to fail call with_limit
  // directly instead.
  if (!w) throw std::runtime_error(w.error());
  return Opened{stats, std::move(*w)};
}

// Every fixed field of the header, and the three that follow the data size.
void expect_header(const std::vector<std::uint8_t>& b, std::uint32_t data, std::uint32_t sample_count) {
  // A fatal assertion in a helper leaves the helper alone, which is enough to keep the reads below
  // inside the vector; the calling test goes on.
  ASSERT_GE(b.size(), 60u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes, so a 60-byte header adds 52 to the data.
  EXPECT_EQ(u32_at(b, 4), data + 52);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(b, 16), 20u);
  EXPECT_EQ(u16_at(b, 20), 0x11);
  EXPECT_EQ(u16_at(b, 22), 1);
  EXPECT_EQ(u32_at(b, 24), 16000u);
  // Bytes per second, rounded down: 16000 * 256 / 505 = 8110.89.
  EXPECT_EQ(u32_at(b, 28), 8110u);
  EXPECT_EQ(u16_at(b, 32), 256);
  EXPECT_EQ(u16_at(b, 34), 4);
  EXPECT_EQ(u16_at(b, 36), 2);
  // Samples per block: one stored whole in the 4-byte block header, plus two codes in each of the
  // other 252 bytes.
  EXPECT_EQ(u16_at(b, 38), 505);
  EXPECT_EQ(std::string(b.begin() + 40, b.begin() + 44), "fact");
  EXPECT_EQ(u32_at(b, 44), 4u);
  EXPECT_EQ(u32_at(b, 48), sample_count);
  EXPECT_EQ(std::string(b.begin() + 52, b.begin() + 56), "data");
  EXPECT_EQ(u32_at(b, 56), data);
}

// Pins scaling by 32767 with the fraction cut toward zero: 0.5 gives 16383.5 and so 16383, and
// -0.5 gives -16383 where rounding down would give -16384. Input outside -1 to 1 is clamped,
// infinities included, so -32768 does not come out, and NaN becomes 0.
TEST(ToPcm16, ConversionTable) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16383},
      {1e9f, 32767},
      {-1e9f, -32767},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {-0.0f, 0},
      {-0.5f, -16383},
      {1.0f / 32767.0f * 0.999f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::to_pcm16(c.in), c.out) << "input " << c.in;
}

// The header counts whole blocks, padding included: 506 samples need two blocks, so the data is
// 512 bytes and the count 1010. The stats keep the 506 really written.
TEST(WavWriter, HeaderForSampleCounts) {
  struct Case {
    std::size_t samples;
    std::uint32_t data;
    std::uint32_t count;
  } cases[] = {{0, 0, 0}, {505, 256, 505}, {506, 512, 1010}, {505 * 40, 10240, 20200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    TempDir dir;
    auto o = open_writer(dir / "r.wav");
    ASSERT_TRUE(o.writer.write(std::vector<float>(c.samples, 0.25f)));
    EXPECT_EQ(o.stats->samples.load(), c.samples);
    ASSERT_TRUE(o.writer.finish());
    const auto bytes = read_bytes(dir / "r.wav");
    EXPECT_EQ(bytes.size(), 60 + c.data);
    expect_header(bytes, c.data, c.count);
  }
}

TEST(WavWriter, LastBlockIsPaddedWithZeros) {
  TempDir dir;
  auto o = open_writer(dir / "r.wav");
  std::vector<float> in(506, 0.0f);
  in[505] = 0.5f;  // the 506th sample opens the second block
  ASSERT_TRUE(o.writer.write(in));
  ASSERT_TRUE(o.writer.finish());
  const auto bytes = read_bytes(dir / "r.wav");
  const auto decoded = rectest::reference_decode(bytes);
  ASSERT_EQ(decoded.size(), 1010u);
  // A block starts with its first sample stored as is, and 0.5 converts to 16383.
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(bytes, 60 + 256)), 16383);
  // After the first sample the prediction heads back to zero and stays near it.
  EXPECT_LT(std::abs(decoded.back()), 64);
}

TEST(WavWriter, AllZeroInputGivesAllZeroBlocks) {
  TempDir dir;
  auto o = open_writer(dir / "r.wav");
  ASSERT_TRUE(o.writer.write(std::vector<float>(505 * 3, 0.0f)));
  ASSERT_TRUE(o.writer.finish());
  const auto bytes = read_bytes(dir / "r.wav");
  ASSERT_EQ(bytes.size(), 60u + 3 * 256);
  // Silence keeps the predictor and the step index at 0: the first step of the standard table is
  // 7, and 7 >> 3 adds nothing. So block headers and codes alike are zero bytes.
  for (std::size_t i = 60; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(WavWriter, OneSecondLimit) {
  TempDir dir;
  auto o = open_writer(dir / "r.wav", 1);
  ASSERT_TRUE(o.writer.write(std::vector<float>(16000, 0.1f)));
  EXPECT_FALSE(o.stats->limit.load()) << "exactly the limit is not beyond it";
  // The sample beyond the limit is dropped but write still succeeds; the limit flag in the stats
  // is the sign of it.
  ASSERT_TRUE(o.writer.write(std::vector<float>(1, 0.1f)));
  EXPECT_TRUE(o.stats->limit.load());
  EXPECT_EQ(o.stats->samples.load(), 16000u);
  ASSERT_TRUE(o.writer.write(std::vector<float>(5000, 0.1f)));  // still dropped, still no error
  EXPECT_EQ(o.stats->samples.load(), 16000u);
  ASSERT_TRUE(o.writer.finish());
  const auto bytes = read_bytes(dir / "r.wav");
  // 31 whole blocks and 345 samples, padded to a 32nd block.
  EXPECT_EQ(16000 - 31 * 505, 345);
  EXPECT_EQ(bytes.size(), 60u + 32 * 256);
  expect_header(bytes, 32 * 256, 32 * 505);
}

TEST(WavWriter, HeaderRewriteAndSyncEvery32Blocks) {
  TempDir dir;
  int syncs = 0;
  // The comma expression counts the call and then returns 0, which the writer takes as a
  // successful sync.
  auto o = open_writer(dir / "r.wav", 10800, [&](int) { return ++syncs, 0; });
  const std::vector<float> block(505, 0.2f);
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(o.writer.write(block));
  EXPECT_EQ(syncs, 0);
  auto bytes = read_bytes(dir / "r.wav");
  // The blocks themselves reach the file as they fill; just the header lags behind until the 32nd
  // block.
  EXPECT_EQ(bytes.size(), 60u + 31 * 256);
  EXPECT_EQ(u32_at(bytes, 56), 0u) << "the header on disk is as of the last rewrite";

  ASSERT_TRUE(o.writer.write(block));
  EXPECT_EQ(syncs, 1);
  bytes = read_bytes(dir / "r.wav");
  expect_header(bytes, 8192, 32 * 505);

  // The count restarts: one large write of 40 blocks syncs once, at its end.
  ASSERT_TRUE(o.writer.write(std::vector<float>(505 * 40, 0.2f)));
  EXPECT_EQ(syncs, 2);
  // 32 + 40 = 72 blocks. The large write passes the next 32-block mark on its way, yet the header
  // covers the whole of it.
  EXPECT_EQ(u32_at(read_bytes(dir / "r.wav"), 56), 72u * 256);
}

TEST(WavWriter, SyncIsRetriedOnEintrAndOtherFailuresReturned) {
  TempDir dir;
  int calls = 0;
  auto o = open_writer(dir / "r.wav", 10800, [&](int) {
    ++calls;
    // The first two calls fail with EINTR and are retried; the third fails with EIO and ends the
    // loop, hence three calls in all. No samples were written, so this also shows that finish
    // syncs an empty recording.
    errno = calls < 3 ? EINTR : EIO;
    return -1;
  });
  auto done = o.writer.finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(calls, 3);
  EXPECT_NE(done.error().find("r.wav"), std::string::npos);
}

TEST(WavWriter, CreateFailsInMissingFolder) {
  TempDir dir;
  auto w = rec::Writer::with_limit(dir / "no-such" / "r.wav", std::make_shared<rec::Stats>(false), 10);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().find("r.wav"), std::string::npos);
}

TEST(WavWriter, CreateFailsOnAFullDevice) {
  // On Linux this device can be opened but fails writes as if the disk were full. The test asks
  // that creation itself fail, before any sample is written.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto w = rec::Writer::with_limit("/dev/full", std::make_shared<rec::Stats>(false), 10);
  ASSERT_FALSE(w);
}

// A file that has another name as well (a hard link) is neither emptied nor
// given a header; a file of its own is emptied and started afresh.
TEST(WavWriter, CreateEmptiesOnlyAFileWithNoOtherName) {
  TempDir dir;
  const std::vector<std::uint8_t> other(1000, 7);
  rectest::write_bytes(dir / "other.wav", other);
  // Both names now lead to the same data, so emptying r.wav would empty other.wav as well.
  std::filesystem::create_hard_link(dir / "other.wav", dir / "r.wav");
  EXPECT_FALSE(rec::Writer::with_limit(dir / "r.wav", std::make_shared<rec::Stats>(false), 10));
  EXPECT_EQ(read_bytes(dir / "other.wav"), other);

  // Removing the other name leaves r.wav as the single link to the 1000 old bytes. Creation may
  // now empty it, and the 60-byte size below proves that they are gone.
  std::filesystem::remove(dir / "other.wav");
  Opened o = open_writer(dir / "r.wav");
  // Read while the writer is still open and unfinished: the header for zero samples is on disk as
  // soon as creation returns.
  expect_header(read_bytes(dir / "r.wav"), 0, 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "r.wav"), 60u);
}

// A disk that fills up in the middle of a block: the cut block is dropped
// again, so the file keeps whole blocks and later blocks never shift.
TEST(WavWriter, FailedWriteLeavesWholeBlocks) {
  TempDir dir;
  const auto path = dir / "r.wav";
  // The size limit applies to a whole process, so a child takes it and the test process keeps its
  // own. The child leaves through _exit with a different code for each failed check, which skips
  // the exit handlers and buffers inherited from the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for the header, ten blocks and 100 bytes of the eleventh: 60 + 2560 + 100 = 2720. With
    // SIGXFSZ ignored, a write past this point fails with an error instead of killing the child.
    const rlimit limit{60 + 10 * 256 + 100, 60 + 10 * 256 + 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto stats = std::make_shared<rec::Stats>(false);
    auto w = rec::Writer::with_limit(path, stats, 10800);
    if (!w) ::_exit(2);
    // The test on write is inverted: a success here is the failure, as twenty blocks cannot fit.
    if (w->write(std::vector<float>(505 * 20, 0.3f))) ::_exit(3);
    if (w->data_bytes() != 10 * 256) ::_exit(4);
    if (w->finish()) ::_exit(5);  // the waiting block still does not fit
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The 100 bytes of the cut block must be gone from the file too, not just left out of
  // data_bytes().
  EXPECT_EQ(std::filesystem::file_size(path), 60u + 10 * 256);
}

TEST(Ima, StepIndexCarriesAndPredictionRestarts) {
  rec::Ima ima;
  std::array<std::int16_t, 505> loud{};
  // Swings of 40000 between neighbours push the step index up, so there is something to carry into
  // the next block.
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<std::int16_t>(i % 2 ? 20000 : -20000);
  const auto first = ima.block(loud);
  EXPECT_EQ(first[2], 0) << "a file starts at step index 0";
  const int carried = ima.step_index;
  EXPECT_GT(carried, 0);

  std::array<std::int16_t, 505> next{};
  next.fill(1234);
  // The second block takes its step index from the end of the first but its prediction from its
  // own first sample, so 1234 is stored exactly even after the loud block.
  const auto second = ima.block(next);
  EXPECT_EQ(second[2], carried);
  EXPECT_EQ(static_cast<std::int16_t>(second[0] | second[1] << 8), 1234) << "first sample stored unchanged";
  EXPECT_EQ(second[3], 0);
}

// The standard encoder, step by step as it is usually written, to pin the
// writer's branch-free form to it.
rec::ImaBlock literal_block(rec::Ima& ima, const std::int16_t* s) {
  rec::ImaBlock out{};
  out[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s[0]) & 0xff);
  out[1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s[0]) >> 8);
  out[2] = static_cast<std::uint8_t>(ima.step_index);
  // The prediction restarts here in each block; step_index is left alone and so carries over from
  // the previous call.
  ima.predictor = s[0];
  for (std::size_t k = 0; k < 504; ++k) {
    const int step = rec::ima_steps[static_cast<std::size_t>(ima.step_index)];
    int diff = s[k + 1] - ima.predictor;
    int code = diff < 0 ? 8 : 0;
    int d = std::abs(diff);
    // delta is the difference a decoder will rebuild from the code. With step 16 and a difference
    // of 22, it starts at 2; 22 >= 16 sets bit 4 and leaves 6, 6 >= 8 fails, and 6 >= 4 sets bit
    // 1. That gives code 5 and delta 2 + 16 + 4 = 22.
    int delta = step >> 3;
    if (d >= step) code |= 4, d -= step, delta += step;
    if (d >= step >> 1) code |= 2, d -= step >> 1, delta += step >> 1;
    if (d >= step >> 2) code |= 1, delta += step >> 2;
    // Moves by the rebuilt delta and not to the true sample, so the encoder follows what a decoder
    // will have and rounding errors do not pile up.
    ima.predictor = std::clamp((code & 8) ? ima.predictor - delta : ima.predictor + delta, -32768, 32767);
    ima.step_index = std::clamp(ima.step_index + rec::ima_index_adjust[static_cast<std::size_t>(code & 7)], 0, 88);
    out[4 + k / 2] |= static_cast<std::uint8_t>(k % 2 == 0 ? code : code << 4);
  }
  return out;
}

TEST(Ima, MatchesTheStandardEncoderAlsoSideBySide) {
  // A fixed seed gives the generator the same sequence in each run.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::normal_distribution<double> quiet(0, 300);
  // Three files: full-scale noise (clamping, top step indices), quiet noise, a tone.
  constexpr std::size_t block_count = 40;
  std::vector<std::vector<std::int16_t>> files(3, std::vector<std::int16_t>(block_count * 505));
  for (std::size_t i = 0; i < block_count * 505; ++i) {
    files[0][i] = static_cast<std::int16_t>(any(gen));
    // The normal distribution has no bounds, so values are clamped before the cast to 16 bits.
    files[1][i] = static_cast<std::int16_t>(std::clamp(quiet(gen), -32768.0, 32767.0));
    files[2][i] = static_cast<std::int16_t>(30000 * std::sin(static_cast<double>(i) * 0.3));
  }
  // Three separate states per file, one for each way of encoding. They live across all 40 blocks,
  // so a wrong step index in one block also spoils the next.
  rec::Ima literal[3], single[3], together[3];
  for (std::size_t b = 0; b < block_count; ++b) {
    rec::ImaBlock want[3], one[3], side[3];
    rec::ImaJob jobs[3];
    for (std::size_t f = 0; f < 3; ++f) {
      const std::int16_t* s = files[f].data() + b * 505;
      want[f] = literal_block(literal[f], s);
      one[f] = single[f].block(std::span<const std::int16_t, 505>(s, 505));
      // Each job points to the state of a different file, which is what lets encode_blocks work on
      // them side by side.
      jobs[f] = rec::ImaJob{&together[f], s, side[f].data()};
    }
    rec::encode_blocks(jobs);
    for (std::size_t f = 0; f < 3; ++f) {
      ASSERT_EQ(one[f], want[f]) << "file " << f << " block " << b;
      ASSERT_EQ(side[f], want[f]) << "side by side, file " << f << " block " << b;
      ASSERT_EQ(together[f].step_index, literal[f].step_index);
    }
  }
}

TEST(Ima, BlocksOfOneFileAreNeverEncodedSideBySide) {
  std::vector<std::int16_t> pcm(3 * 505);
  // A sawtooth from -10000 up. The subtraction is unsigned and wraps below zero; the cast to 16
  // bits brings it back, so i = 0 gives -10000.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 97 % 20000 - 10000);
  rec::Ima a, b;
  rec::ImaBlock want[3], got[3];
  for (int k = 0; k < 3; ++k) want[k] = a.block(std::span<const std::int16_t, 505>(pcm.data() + k * 505, 505));
  // The three jobs share one state, so the second needs the step index the first leaves behind.
  // They must therefore run in order and match three single calls.
  const rec::ImaJob jobs[3] = {{&b, pcm.data(), got[0].data()},
                               {&b, pcm.data() + 505, got[1].data()},
                               {&b, pcm.data() + 1010, got[2].data()}};
  rec::encode_blocks(jobs);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want[k]) << k;
}

// A known signal: sox must decode our file exactly as the standard expansion
// does, and a pure tone must survive with at least 30 dB SNR (ffmpeg, whose
// decoder rounds slightly differently, within half a dB of that).
TEST(WavWriter, IndependentDecodersAgree) {
  if (!rectest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  auto o = open_writer(dir / "tone.wav");
  const auto input = rectest::tone(440, 2.0, 0.5);
  ASSERT_TRUE(o.writer.write(input));
  ASSERT_TRUE(o.writer.finish());

  const auto file = read_bytes(dir / "tone.wav");
  const auto reference = rectest::reference_decode(file);
  const auto by_sox = rectest::sox_decode(dir / "tone.wav", dir.path());
  ASSERT_TRUE(by_sox) << "sox refused the file";
  ASSERT_EQ(by_sox->size(), reference.size());
  EXPECT_TRUE(*by_sox == reference) << "sox decodes differently from the standard expansion";

  std::vector<std::int16_t> pcm;
  for (float x : input) pcm.push_back(rec::to_pcm16(x));
  // Measured against the converted input, so the loss from float to 16 bits is left out. The 32000
  // samples are padded to 64 blocks, or 32320 decoded ones, and snr_db ignores the surplus.
  const double snr = rectest::snr_db(pcm, *by_sox);
  EXPECT_GE(snr, 30.0);

  // The sox checks have already run by now; without ffmpeg just this last comparison is left out,
  // though the test is then reported as skipped.
  if (!rectest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const auto by_ffmpeg = rectest::ffmpeg_decode(dir / "tone.wav", dir.path());
  ASSERT_TRUE(by_ffmpeg) << "ffmpeg refused the file";
  EXPECT_NEAR(rectest::snr_db(pcm, *by_ffmpeg), snr, 0.5);
}

}  // namespace
