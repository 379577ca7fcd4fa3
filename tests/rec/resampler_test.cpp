/*
 * Checks the conversion of different input rates to 16 kHz and the queue that receives the result.
 * Each output is the mean of the inputs in its window, or a repeat of one input when the source is
 * slower than 16 kHz. A resampler keeps its unfinished window between pushes, so cutting the input
 * into blocks must not change the output; restarting throws that window away.
 */
#include "rec/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// One push into a new resampler, used as the reference for split input. The samples are copied out
// because the view refers to the local queue.
std::vector<float> run(std::uint32_t rate, const std::vector<float>& in) {
  rec::Resampler r(rate);
  rec::SampleQueue q;
  r.push(in, q);
  const auto v = q.view();
  return {v.begin(), v.end()};
}

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (auto& x : out) x = d(gen);
  return out;
}

TEST(Resampler, FortyEightKilohertzIsTheMeanOfEveryThree) {
  const auto in = noise(4800, 1);
  const auto out = run(48000, in);
  ASSERT_EQ(out.size(), 1600u);
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Compared exactly, so a change in how the resampler rounds its sum or division can fail this.
    const float mean = (in[3 * k] + in[3 * k + 1] + in[3 * k + 2]) / 3.0f;
    ASSERT_EQ(out[k], mean) << "output " << k;
  }
}

TEST(Resampler, SixteenKilohertzPassesThrough) {
  const auto in = noise(1000, 2);
  EXPECT_EQ(run(16000, in), in);
}

TEST(Resampler, EightKilohertzRepeatsEveryInput) {
  const auto in = noise(500, 3);
  const auto out = run(8000, in);
  ASSERT_EQ(out.size(), 1000u);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[2 * i], in[i]);
    EXPECT_EQ(out[2 * i + 1], in[i]);
  }
}

// 44.1 kHz: windows of two or three inputs, and on a ramp each output sits
// at the middle of its window, so the windows tile the input without gaps.
TEST(Resampler, FortyFourPointOneAveragesWindowsOfTwoOrThree) {
  std::vector<float> ramp(44100);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1);
  const auto out = run(44100, ramp);
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 1.0);
  const double step = 44100.0 / 16000.0;
  for (std::size_t k = 1; k < out.size(); ++k) {
    // Neighbouring windows of two or three inputs have centres 2, 2.5 or 3 apart.
    const double gap = out[k] - out[k - 1];
    ASSERT_TRUE(gap >= 2.0 && gap <= 3.0) << "output " << k << " gap " << gap;
  }
  const std::size_t k = out.size() - 1;
  // The 0.5 at the end is there because the ramp starts at 1: the mean of 1 to n is n / 2 + 0.5. A
  // skipped or repeated input would shift every later output, so the last one shows any drift.
  EXPECT_NEAR(out[k], (static_cast<double>(k) + 0.5) * step + 0.5, 1.0);
}

TEST(Resampler, AnySplitGivesTheSameOutput) {
  std::mt19937 gen(42);
  for (std::uint32_t rate : {44100u, 48000u, 22050u, 8000u, 11025u, 96000u, 16000u}) {
    SCOPED_TRACE(rate);
    const auto in = noise(20000, rate);
    const auto whole = run(rate, in);
    for (int trial = 0; trial < 20; ++trial) {
      rec::Resampler r(rate);
      rec::SampleQueue q;
      std::size_t at = 0;
      std::uniform_int_distribution<std::size_t> size(0, trial % 2 ? 7 : 2000);  // tiny blocks, empty ones too
      while (at < in.size()) {
        // Cut to what is left, so the last block can't run past the input.
        const std::size_t n = std::min(size(gen), in.size() - at);
        r.push(std::span<const float>(in).subspan(at, n), q);
        at += n;
      }
      const auto v = q.view();
      ASSERT_EQ(std::vector<float>(v.begin(), v.end()), whole) << "trial " << trial;
    }
  }
}

TEST(Resampler, RestartTakesTheNewRateAndForgetsThePartialOutput) {
  rec::Resampler r(48000);
  rec::SampleQueue q;
  r.push(std::vector<float>{1.0f, 1.0f}, q);  // two of three inputs: no output yet
  EXPECT_EQ(q.size(), 0u);
  r.restart(16000);
  r.push(std::vector<float>{0.5f}, q);
  ASSERT_EQ(q.size(), 1u);
  // Had the two old inputs survived, the result would be mixed with their 1.0 values.
  EXPECT_EQ(q.view()[0], 0.5f);
}

TEST(SampleQueue, KeepsOrderAcrossCompaction) {
  rec::SampleQueue q;
  float next_in = 0, next_out = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3000; ++i) q.push_back(next_in++);
    // Leaves 1000 samples in the queue each round, so old ones must survive next to new ones. The
    // values reach 150000 at most, which a float still counts exactly.
    const std::size_t take = q.size() > 1000 ? q.size() - 1000 : 0;
    for (std::size_t i = 0; i < take; ++i) ASSERT_EQ(q.view()[i], next_out + static_cast<float>(i));
    q.drop_front(take);
    next_out += static_cast<float>(take);
    ASSERT_EQ(q.view()[0], next_out);
  }
  // Dropping more than the queue holds just empties it.
  q.drop_front(1u << 30);
  EXPECT_TRUE(q.empty());
}

}  // namespace
