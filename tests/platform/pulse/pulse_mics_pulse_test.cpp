// The PulseAudio microphones against the server of the test command: its
// null sink "speaker" is the only sink; each test plugs in its own virtual
// microphones and pulls them out again.
#include "platform/pulse/system_mics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "main/dispatch.hpp"
#include "platform/pulse/pulse_env.hpp"
#include "rec/capture.hpp"
#include "rec/timing.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;
using live::eventually;
using live::VirtualMic;

class PulseMics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-services.sh --pulse";
    live::unload_leftovers();
  }
  void SetUp() override { baseline_outputs = live::source_outputs(); }
  void TearDown() override { live::pactl({"set-default-source", "speaker.monitor"}); }

  // Every block that arrives within `d`.
  static std::vector<float> collect(rec::CaptureReceiver& rx, std::chrono::milliseconds d,
                                    rec::Side side = rec::Side::Mic) {
    std::vector<float> samples;
    const auto until = base::system_clock().now() + d;
    while (base::system_clock().now() < until) {
      auto block = rx.receive_until(until, base::system_clock());
      if (!block) continue;
      EXPECT_EQ(block->side, side);
      samples.insert(samples.end(), block->samples.begin(), block->samples.end());
    }
    return samples;
  }

  live::fs::path silence() {
    if (silence_.empty()) silence_ = live::write_constant(scratch.path() / "silence.raw", 0.0f);
    return silence_;
  }

  std::unique_ptr<rec::Mics> mics = platform::system_mics();
  live::Scratch scratch;
  live::fs::path silence_;
  int baseline_outputs = 0;
};

float peak(const std::vector<float>& samples) {
  float p = 0;
  for (float x : samples) p = std::max(p, std::fabs(x));
  return p;
}

TEST_F(PulseMics, ListsMicrophonesInServerOrderWithoutMonitors) {
  VirtualMic desk("Desk Mic", silence());
  VirtualMic headset("Headset Mic", silence());
  ASSERT_TRUE(desk.ok() && headset.ok());
  headset.make_default();

  const auto names = mics->names();
  const auto at_desk = std::find(names.begin(), names.end(), "Desk Mic");
  const auto at_headset = std::find(names.begin(), names.end(), "Headset Mic");
  ASSERT_NE(at_desk, names.end());
  ASSERT_NE(at_headset, names.end());
  EXPECT_LT(at_desk, at_headset);
  for (const auto& name : names) EXPECT_EQ(name.rfind("Monitor of", 0), std::string::npos) << name;
  EXPECT_EQ(mics->default_name(), "Headset Mic");

  desk.make_default();
  EXPECT_EQ(mics->default_name(), "Desk Mic");
  // A monitor as the default source is no default microphone.
  live::pactl({"set-default-source", "speaker.monitor"});
  EXPECT_EQ(mics->default_name(), std::nullopt);
}

TEST_F(PulseMics, TheMicsCommandAnswersTheServersList) {
  VirtualMic desk("Desk Mic", silence());
  VirtualMic headset("Headset Mic", silence());
  ASSERT_TRUE(desk.ok() && headset.ok());
  headset.make_default();

  support::TempDir temp;
  fake::App app;
  app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                         store::Store{temp.path(), store::locked_key(), false},
                                         platform::system_mics()));
  base::Answer answer;
  ASSERT_TRUE(app::dispatch(app, "mics", Json::object(), [&](base::Answer a) { answer = std::move(a); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["default"], "Headset Mic");
  EXPECT_EQ((*answer)["names"], Json::array({"Desk Mic", "Headset Mic"}));
}

TEST_F(PulseMics, OpensAtTheSourcesOwnFormatAndTakesTheChannelMean) {
  struct Case {
    unsigned rate;
    unsigned channels;
    const char* format;
  } cases[] = {
      {44100, 2, "s16le"},      // read as signed 16-bit
      {48000, 1, "float32le"},  // read as float
      {32000, 2, "s24le"},      // converted to float by the server
  };
  const auto tone = live::write_tone(scratch.path() / "1k.raw", 1000, 30, 0.5f);
  std::vector<std::unique_ptr<VirtualMic>> devices;
  for (const auto& c : cases)
    devices.push_back(std::make_unique<VirtualMic>(std::string("Mic ") + c.format, tone, c.rate, c.channels, c.format));
  devices.back()->settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto [tx, rx] = rec::channel<rec::Block>();
    auto lost = std::make_shared<std::atomic<bool>>(false);
    auto opened = mics->open(std::string("Mic ") + c.format, tx, lost, false);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->rate, c.rate);
    collect(rx, 200ms);
    const auto heard = collect(rx, 1000ms);
    // How much arrives in a second depends on how busy the machine keeps the
    // server; the rate shows in where the tone lands, read at the rate opened.
    EXPECT_GT(static_cast<double>(heard.size()), c.rate * 0.5);
    EXPECT_NEAR(live::loudest_frequency(heard, c.rate), 1000, 20);
    // Both channels carry the same tone, so their mean keeps its height.
    EXPECT_NEAR(peak(heard), 0.5f, 0.03f);
    EXPECT_FALSE(lost->load());
  }
}

// The recording thread takes what has arrived every pass and reads the
// level from the last block: a block longer than a pass would leave passes
// without samples and the meter a pass behind.
TEST_F(PulseMics, EveryBlockFitsInOneRecordingPass) {
  const unsigned rate = 48000;
  VirtualMic mic("Pass Mic", live::write_tone(scratch.path() / "440.raw", 440, 30, 0.5f), rate, 1, "float32le");
  ASSERT_TRUE(mic.ok());
  mic.settle();
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto opened = mics->open("Pass Mic", tx, lost, false);
  ASSERT_TRUE(opened) << opened.error();
  collect(rx, 200ms);

  const auto pass = std::chrono::duration<double>(rec::Timing{}.pass).count();
  std::size_t blocks = 0, largest = 0, samples = 0;
  const auto until = base::system_clock().now() + 1500ms;
  while (base::system_clock().now() < until) {
    auto block = rx.receive_until(until, base::system_clock());
    if (!block) continue;
    ++blocks;
    samples += block->samples.size();
    largest = std::max(largest, block->samples.size());
  }
  // Enough audio that the largest block says something; how much arrives
  // depends on how busy the machine keeps the server.
  EXPECT_GT(static_cast<double>(samples), rate * 0.5);
  EXPECT_LE(static_cast<double>(largest), rate * pass) << blocks << " blocks";
  EXPECT_FALSE(lost->load());
}

TEST_F(PulseMics, MatchesNamesExactlyWhateverTheirBytes) {
  const std::string odd = "Desk Mic \"Ω\" ünï <b>&amp; $(x); tab\there";
  VirtualMic mic(odd, silence());
  ASSERT_TRUE(mic.ok());
  const auto names = mics->names();
  EXPECT_NE(std::find(names.begin(), names.end(), odd), names.end());

  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  for (const std::string& near : {std::string("desk mic \"Ω\" ünï <b>&amp; $(x); tab\there"), odd + " ",
                                  std::string("Desk Mic"), std::string(), std::string("\xff\xfe")}) {
    auto refused = mics->open(near, tx, lost, false);
    ASSERT_FALSE(refused) << near;
    EXPECT_EQ(refused.error(), rec::no_microphone);
  }
  // A monitor is never a microphone, even by its exact name.
  auto monitor = mics->open("Monitor of Null Output", tx, lost, false);
  ASSERT_FALSE(monitor);
  auto opened = mics->open(odd, tx, lost, false);
  ASSERT_TRUE(opened) << opened.error();
}

TEST_F(PulseMics, UnpluggingTheOpenDeviceRaisesLostInsteadOfMovingTheStream) {
  const auto tone = live::write_tone(scratch.path() / "1k.raw", 1000);
  VirtualMic mic("Unplugged Mic", tone);
  VirtualMic other("Other Mic", tone);  // were the stream moved here, it would keep hearing this
  ASSERT_TRUE(mic.ok() && other.ok());
  other.make_default();
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto opened = mics->open("Unplugged Mic", tx, lost, false);
  ASSERT_TRUE(opened) << opened.error();
  other.settle();
  EXPECT_FALSE(collect(rx, 300ms).empty());

  mic.unplug();
  EXPECT_TRUE(eventually([&] { return lost->load(); }, 2000ms));
  collect(rx, 100ms);
  EXPECT_TRUE(collect(rx, 500ms).empty());
  EXPECT_EQ(live::source_outputs(), baseline_outputs);
  opened->stream.reset();  // closing a dead stream is harmless
}

TEST_F(PulseMics, ClosingTheGuardStopsEveryCallbackBeforeItReturns) {
  VirtualMic mic("Closed Mic", live::write_tone(scratch.path() / "1k.raw", 1000));
  ASSERT_TRUE(mic.ok());
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto opened = mics->open("Closed Mic", tx, lost, false);
  ASSERT_TRUE(opened) << opened.error();
  mic.settle();
  EXPECT_EQ(live::source_outputs(), baseline_outputs + 1);
  EXPECT_FALSE(collect(rx, 300ms).empty());

  opened->stream.reset();
  while (rx.try_receive()) {
  }
  EXPECT_TRUE(collect(rx, 300ms).empty());
  EXPECT_FALSE(lost->load());
  EXPECT_TRUE(eventually([&] { return live::source_outputs() == baseline_outputs; }, 1000ms));
}

TEST_F(PulseMics, ComputerAudioIsTheDefaultSinksMonitorAt48kMono) {
  live::SpeakerPlayer player(live::write_tone(scratch.path() / "440.raw", 440, 30, 0.5f));
  auto [tx, rx] = rec::channel<rec::Block>();
  auto opened = mics->open_system(tx);
  ASSERT_TRUE(opened) << opened.error();
  player.settle();
  collect(rx, 200ms, rec::Side::Call);
  const auto heard = collect(rx, 1000ms, rec::Side::Call);
  EXPECT_GT(static_cast<double>(heard.size()), 48000 * 0.5);
  EXPECT_NEAR(live::loudest_frequency(heard, 48000), 440, 10);
  EXPECT_NEAR(peak(heard), 0.5f, 0.03f);
  opened->reset();
  EXPECT_TRUE(eventually([&] { return live::source_outputs() == baseline_outputs; }, 1000ms));
}

}  // namespace
