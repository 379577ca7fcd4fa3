/*
 * Feeds blocks for the two sides into a mixer and checks the counters, levels and mixed output.
 * Taking a block updates the shared stats at once and queues its samples at 16 kHz; mixing later
 * moves queued samples into three equally long outputs. The microphone decides how much comes out,
 * unless the call has run too far ahead. The stats object is shared with the mixer, so a test can
 * preset a counter and read the result straight after a block.
 */
#include "rec/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "rec/levels.hpp"

namespace {

struct MixerFixture : ::testing::Test {
  // Declared before the mixer because members are initialised in this order and the mixer is built
  // from it. Both rates are 16000, so one input sample counts as one output sample.
  std::shared_ptr<rec::Stats> stats = std::make_shared<rec::Stats>(true);
  rec::Mixer mixer{stats, 16000, 16000};
  rec::MixedBlocks out;
};

TEST_F(MixerFixture, CallAtTheQuietThreshold) {
  struct Case {
    float value;
    bool quiet;
  } cases[] = {{0.002f, false}, {0.0019f, true}, {0.0f, true}, {-0.002f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting from 500 tells the outcomes apart: a quiet block adds its 480 samples to give 980,
    // a loud one resets to 0. The size of the signal decides, not its sign, and exactly 0.002 is
    // already loud.
    stats->quiet_run.store(500);
    mixer.take(rec::Side::Call, std::vector<float>(480, c.value));
    EXPECT_EQ(stats->quiet_run.load(), c.quiet ? 500u + 480 : 0u);
  }
}

TEST_F(MixerFixture, QuietCountsOutputsNotInputs) {
  rec::Mixer video(stats, 16000, rec::call_capture_rate);
  // At 48 kHz three inputs make one output, so 480 / 3 = 160.
  video.take(rec::Side::Call, std::vector<float>(480, 0.0f));
  EXPECT_EQ(stats->quiet_run.load(), 160u);
  EXPECT_EQ(video.call_queued(), 160u);
}

TEST_F(MixerFixture, MicrophoneSilenceCounter) {
  mixer.take(rec::Side::Mic, std::vector<float>(320, 0.0f));
  EXPECT_EQ(stats->silent_run.load(), 320u);
  mixer.take(rec::Side::Mic, std::vector<float>(160, -0.0f));
  EXPECT_EQ(stats->silent_run.load(), 480u) << "-0.0 is exactly zero";
  EXPECT_EQ(stats->you.load(), 0.0f);

  std::vector<float> one(160, 0.0f);
  // Its square, about 1e-60, is too small for a float, so silence can't be judged from a float sum
  // of squares.
  one[80] = 1e-30f;
  mixer.take(rec::Side::Mic, one);
  EXPECT_EQ(stats->silent_run.load(), 0u) << "a single non-zero sample resets it";

  mixer.take(rec::Side::Mic, std::vector<float>(160, 0.0f));
  const float level = stats->you.load();
  mixer.take(rec::Side::Mic, {});
  EXPECT_EQ(stats->silent_run.load(), 160u) << "an empty block changes nothing";
  EXPECT_EQ(stats->you.load(), level);
}

TEST_F(MixerFixture, LevelsStayFiniteAndAtMostOne) {
  std::vector<float> sine(1600);
  for (std::size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000));
  // The level is four times the RMS, capped at 1. These 1600 samples hold 44 whole cycles, so the
  // RMS is about 0.707 and the level would be 2.83 without the cap.
  mixer.take(rec::Side::Mic, sine);
  EXPECT_EQ(stats->you.load(), 1.0f);

  // Each block sets the level afresh, with no smoothing: 4 * 0.1 = 0.4 right after a full-scale
  // block.
  mixer.take(rec::Side::Mic, std::vector<float>(160, 0.1f));
  EXPECT_NEAR(stats->you.load(), 0.4f, 1e-6);

  std::vector<float> nan(160, 0.0f);
  nan[3] = std::numeric_limits<float>::quiet_NaN();
  mixer.take(rec::Side::Mic, nan);
  EXPECT_TRUE(std::isfinite(stats->you.load()));
  EXPECT_EQ(stats->silent_run.load(), 0u) << "NaN is not silence";

  mixer.take(rec::Side::Call, std::vector<float>(160, std::numeric_limits<float>::infinity()));
  EXPECT_EQ(stats->patient.load(), 1.0f);
}

TEST(Levels, Table) {
  EXPECT_EQ(rec::measure({}).rms, 0.0);
  EXPECT_TRUE(rec::measure({}).all_zero);
  EXPECT_EQ(rec::level_of(0.0), 0.0f);
  EXPECT_EQ(rec::level_of(0.25), 1.0f);
  EXPECT_EQ(rec::level_of(std::numeric_limits<double>::quiet_NaN()), 1.0f);
  EXPECT_EQ(rec::level_of(std::numeric_limits<double>::infinity()), 1.0f);
  // The smallest positive float still counts as sound.
  const float tiny[] = {std::numeric_limits<float>::denorm_min()};
  EXPECT_FALSE(rec::measure(tiny).all_zero);
}

TEST_F(MixerFixture, NoMicrophoneAndSixThousandCallSamples) {
  // With no microphone, the call is let through only beyond a reserve of 4000 samples, a quarter
  // of a second: 6000 - 4000 = 2000 come out.
  mixer.take(rec::Side::Call, std::vector<float>(6000, 0.25f));
  mixer.mix(out);
  EXPECT_EQ(out.mixed.size(), 2000u);
  EXPECT_EQ(out.mic, std::vector<float>(2000, 0.0f));
  EXPECT_EQ(out.call, std::vector<float>(2000, 0.25f));
  EXPECT_EQ(out.mixed, std::vector<float>(2000, 0.25f));
  EXPECT_EQ(mixer.call_queued(), 4000u);
}

TEST_F(MixerFixture, CallQueueKeepsTheNewestSecond) {
  std::vector<float> call(20000);
  // Each sample holds its own index, so the first value left shows how many were dropped: 20000 -
  // 16000 = 4000.
  for (std::size_t i = 0; i < call.size(); ++i) call[i] = static_cast<float>(i);
  mixer.take(rec::Side::Call, call);
  EXPECT_EQ(mixer.call_queued(), 16000u);
  mixer.take(rec::Side::Mic, std::vector<float>(1, 0.0f));
  mixer.mix(out);
  ASSERT_FALSE(out.call.empty());
  EXPECT_EQ(out.call.front(), 4000.0f) << "the oldest 4000 were dropped";
}

TEST_F(MixerFixture, MicrophoneSetsThePace) {
  mixer.take(rec::Side::Call, std::vector<float>{0.5f, 0.5f, 0.5f});
  mixer.take(rec::Side::Mic, std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f, 0.75f});
  // Five microphone samples give five outputs; the call has three, so its last two are filled with
  // zeros.
  mixer.mix(out);
  // A plain sum, not scaled: the writer clamps.
  EXPECT_EQ(out.mixed, (std::vector<float>{1.25f, 1.25f, 1.25f, 0.75f, 0.75f}));
  EXPECT_EQ(out.mic, (std::vector<float>(5, 0.75f)));
  EXPECT_EQ(out.call, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(mixer.mic_queued(), 0u);
  EXPECT_EQ(mixer.call_queued(), 0u);

  out.clear();
  mixer.take(rec::Side::Call, std::vector<float>(4000, 0.1f));
  mixer.take(rec::Side::Mic, std::vector<float>(10, 0.2f));
  mixer.mix(out);
  EXPECT_EQ(out.mixed.size(), 10u) << "4000 waiting is not yet ahead";
  EXPECT_EQ(mixer.call_queued(), 3990u);
}

}  // namespace
