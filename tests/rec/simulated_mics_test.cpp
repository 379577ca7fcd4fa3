/*
 * Tests the simulated microphones by opening them by name and reading the blocks they push into a
 * channel from their own timing. A block holds 160 samples at 16000 per second, either the tone or
 * zeros depending on the last argument of open. Destroying the stream must stop the blocks without
 * raising the lost flag, while unplugging the device must raise it. Waits are bounded by
 * deadlines, so a silent microphone fails a test instead of hanging it.
 */
#include "rec/simulated_mics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

using namespace std::chrono_literals;

TEST(SimulatedMics, ListAndDefault) {
  rec::SimulatedMics mics({"One", "Two"});
  EXPECT_EQ(mics.names(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(mics.default_name(), "One");
  mics.unplug("One");
  EXPECT_EQ(mics.default_name(), "Two");
  mics.set_names({});
  EXPECT_EQ(mics.default_name(), std::nullopt);
}

TEST(SimulatedMics, OpenUnknownName) {
  rec::SimulatedMics mics({"One"});
  auto [tx, rx] = rec::channel<rec::Block>();
  // Differs from the listed name in case alone, so names must match exactly.
  auto opened = mics.open("one", tx, std::make_shared<std::atomic<bool>>(false), true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), rec::no_microphone);
}

TEST(SimulatedMics, SendsToneBlocksUntilClosed) {
  rec::SimulatedMics mics({"One"});
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto opened = mics.open("One", tx, lost, true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->rate, 16000u);

  std::vector<float> got;
  // Ten blocks of 160 samples make 1600, a tenth of a second of tone.
  while (got.size() < 1600) {
    auto block = rx.receive_until(base::system_clock().now() + 1s, base::system_clock());
    ASSERT_TRUE(block);
    EXPECT_EQ(block->side, rec::Side::Mic);
    EXPECT_EQ(block->samples.size(), 160u);
    got.insert(got.end(), block->samples.begin(), block->samples.end());
  }
  // Joined blocks must equal the tone from sample 0 on, so a gap, repeat or restart between blocks
  // shows up.
  for (std::size_t n = 0; n < got.size(); ++n) ASSERT_EQ(got[n], rec::simulated_tone(n));
  opened->stream.reset();
  std::this_thread::sleep_for(50ms);
  // Blocks sent before the close may still be queued; they are emptied first so that the next wait
  // sees new ones alone.
  while (rx.try_receive()) {
  }
  EXPECT_FALSE(rx.receive_until(base::system_clock().now() + 50ms, base::system_clock())) << "closed means quiet";
  EXPECT_FALSE(lost->load());
}

TEST(SimulatedMics, SilentWithoutToneAndLostWhenUnplugged) {
  rec::SimulatedMics mics({"One"});
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto opened = mics.open("One", tx, lost, false);
  ASSERT_TRUE(opened);
  auto block = rx.receive_until(base::system_clock().now() + 1s, base::system_clock());
  ASSERT_TRUE(block);
  EXPECT_EQ(block->samples, std::vector<float>(160, 0.0f));
  mics.unplug("One");
  const auto until = std::chrono::steady_clock::now() + 1s;
  while (!lost->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(lost->load());
}

TEST(SimulatedMics, ToneShape) {
  float peak = 0;
  for (std::uint64_t n = 0; n < 16000 * 3; ++n) peak = std::max(peak, std::fabs(rec::simulated_tone(n)));
  EXPECT_LE(peak, 0.3f);
  EXPECT_GT(peak, 0.29f);
  EXPECT_EQ(rec::simulated_tone(0), 0.0f);
}

}  // namespace
