// Whole recordings on the server of the test command: virtual microphones
// fed with tones, the speaker's monitor as the computer's audio, and the
// files checked with sox.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "platform/pulse/pulse_env.hpp"
#include "platform/pulse/system_mics.hpp"
#include "rec/recording.hpp"

namespace {

using namespace std::chrono_literals;
using live::eventually;
using live::VirtualMic;

// The file's samples as sox decodes them (16 kHz mono).
std::vector<float> sox_samples(const live::fs::path& wav) {
  // The trailing "-" makes sox write to its standard output, and the options fix the form:
  // headerless 32-bit floats, four bytes to a sample. No rate is given, so the file's own rate
  // stays.
  const auto ran = live::run({"sox", wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-"});
  std::vector<float> samples(ran.out.size() / 4);
  // Copied rather than cast, since the output's bytes need not be aligned for floats.
  std::memcpy(samples.data(), ran.out.data(), samples.size() * 4);
  return samples;
}

// The power of one frequency in `samples` (Goertzel).
double power_at(const std::vector<float>& samples, double hz, double rate = 16000) {
  // The recurrence needs just this one coefficient per frequency: 1000 Hz at 16000 gives
  // 2·cos(π/8), about 1.848.
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // For a steady tone the result still grows with the number of samples, so compare powers only
  // within the same stretch of audio. An empty input gives 0/0, a NaN, and every EXPECT_GT on it
  // fails.
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(samples.size());
}

class Recordings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-services.sh --pulse";
    live::unload_leftovers();
  }
  // Sets the default source back, so that a microphone one test made the default does not stay so
  // for the next.
  void TearDown() override { live::pactl({"set-default-source", "speaker.monitor"}); }

  std::unique_ptr<rec::Recording> start(bool video, std::optional<std::string> preferred = std::nullopt) {
    // The pair is ordered microphone first, computer second. Without video no side files are asked
    // for and only recording.wav is named.
    auto sides = video ? std::optional(std::pair(scratch.path() / "recording-mic.wav",
                                                 scratch.path() / "recording-call.wav"))
                       : std::nullopt;
    auto started = rec::Recording::start(scratch.path() / "recording.wav", sides, preferred, *mics, video);
    EXPECT_TRUE(started) << started.error();
    // ASSERT macros work only in functions returning void, so a failed start is reported by EXPECT
    // and comes back as null. Callers must check the pointer before using it.
    return started ? std::move(*started) : nullptr;
  }
  // The frequency is part of the file name, as in "1000.000000.raw", so two tones in one test do
  // not overwrite each other.
  live::fs::path tone(double hz) { return live::write_tone(scratch.path() / (std::to_string(hz) + ".raw"), hz); }

  live::Scratch scratch;
  std::unique_ptr<rec::Mics> mics = platform::system_mics();
};

TEST_F(Recordings, AVideoVisitKeepsTheMicrophoneAndTheComputerApart) {
  VirtualMic desk("Desk Mic", tone(1000));
  ASSERT_TRUE(desk.ok());
  desk.make_default();
  live::SpeakerPlayer call(tone(440));
  desk.settle();

  auto recording = start(true);
  ASSERT_TRUE(recording);
  std::this_thread::sleep_for(3s);
  // The files are read only after finish() has succeeded.
  ASSERT_TRUE(recording->finish());
  EXPECT_EQ(recording->stats()->device(), "Desk Mic");

  EXPECT_NEAR(live::loudest_frequency(sox_samples(scratch.path() / "recording-mic.wav"), 16000), 1000, 20);
  EXPECT_NEAR(live::loudest_frequency(sox_samples(scratch.path() / "recording-call.wav"), 16000), 440, 10);
  const auto mix = sox_samples(scratch.path() / "recording.wav");
  // Three seconds at 16 kHz are 48000 samples; half a second, 8000 samples, is allowed either way
  // for starting and stopping.
  EXPECT_NEAR(static_cast<double>(mix.size()), 3 * 16000, 0.5 * 16000);
  // Neither source plays 700 Hz, so its power serves as the floor that both tones must exceed a
  // hundredfold in the mix.
  const double quiet = power_at(mix, 700);
  EXPECT_GT(power_at(mix, 1000), 100 * quiet);
  EXPECT_GT(power_at(mix, 440), 100 * quiet);
}

TEST_F(Recordings, AnUnpluggedMicrophoneGivesWayToTheOtherWithANote) {
  VirtualMic first("First Mic", tone(1000));
  VirtualMic second("Second Mic", tone(600));
  ASSERT_TRUE(first.ok() && second.ok());
  first.make_default();
  second.settle();

  auto recording = start(false);
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->stats()->device(), "First Mic");
  std::this_thread::sleep_for(500ms);
  first.unplug();
  // A stream quietly moved to the other source would never show this.
  EXPECT_TRUE(eventually([&] { return recording->stats()->device() == "Second Mic"; }, 3000ms));
  EXPECT_EQ(recording->stats()->note(), "First Mic was disconnected. Using Second Mic.");
  EXPECT_FALSE(recording->stats()->reconnecting.load());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(recording->finish());
  // The second microphone's tone reached the file after the switch.
  const auto mix = sox_samples(scratch.path() / "recording.wav");
  ASSERT_GT(mix.size(), 16000u);
  // The last 8000 samples are half a second, well inside the second recorded after the switch. The
  // size check above keeps the start of this range within the vector.
  const std::vector<float> tail(mix.end() - 8000, mix.end());
  EXPECT_GT(power_at(tail, 600), 100 * power_at(tail, 1000));
}

TEST_F(Recordings, AnAutomaticRecordingFollowsNewDevicesButNotVirtualOnes) {
  VirtualMic desk("Desk Mic", tone(1000));
  // Plug::later holds this device and the headset back until plug() is called, so both appear
  // while the recording is already running.
  VirtualMic loopback("Zoom Loopback Audio", tone(600), 48000, 1, "s16le", VirtualMic::Plug::later);
  VirtualMic usb("USB Headset", tone(800), 48000, 1, "s16le", VirtualMic::Plug::later);
  // Present from the start but not the default, so the last switch below can only come from the
  // change of default, not from a new arrival.
  VirtualMic other("Other Mic", tone(500));
  ASSERT_TRUE(desk.ok() && loopback.ok() && usb.ok() && other.ok());
  desk.make_default();
  other.settle();

  auto recording = start(false);
  ASSERT_TRUE(recording);
  auto stats = recording->stats();
  EXPECT_EQ(stats->device(), "Desk Mic");

  // A virtual-sounding device does not attract the recording.
  ASSERT_TRUE(loopback.plug());
  // That nothing changes cannot be polled for, so the test waits a fixed time before checking that
  // the device stayed.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(stats->device(), "Desk Mic");
  EXPECT_EQ(stats->note(), std::nullopt);

  // A real one just plugged in does.
  ASSERT_TRUE(usb.plug());
  EXPECT_TRUE(eventually([&] { return stats->device() == "USB Headset"; }, 3000ms));
  EXPECT_EQ(stats->note(), "Using USB Headset");

  // So does a device that becomes the system's default.
  other.make_default();
  EXPECT_TRUE(eventually([&] { return stats->device() == "Other Mic"; }, 3000ms));
  EXPECT_EQ(stats->note(), "Using Other Mic");
  EXPECT_FALSE(stats->reconnecting.load());
  ASSERT_TRUE(recording->finish());
}

}  // namespace
