// The road of one visit on a real PulseAudio server: a virtual microphone
// plays synthesised speech (espeak-ng), the visit is recorded for 5 s,
// stopped with sendNow and reaches the stand-in as a WAV that sox decodes into
// that speech; a video visit arrives as its two tracks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/pulse/pulse_env.hpp"
#include "platform/pulse/system_mics.hpp"
#include "road/audio_check.hpp"
#include "road/road_app.hpp"
#include "road/speech_match.hpp"
#include "support/fake_clock.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;
using road::RoadApp;
namespace fs = std::filesystem;

constexpr const char* exam_mic = "Exam Room Microphone";
constexpr const char* words =
    "Good morning. How have you been sleeping since the last visit? The cough is better, "
    "but I still wake up twice a night. Let us listen to your chest, then we will talk about the dose. "
    "Breathe in slowly, and out again. Once more, please.";

class VisitOnPulse : public support::StandinTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run under scripts/with-services.sh --pulse";
    live::unload_leftovers();
  }
  void TearDown() override { live::pactl({"set-default-source", "speaker.monitor"}); }

  // The speech as 48 kHz float for the virtual microphone, and as 16 kHz
  // 16-bit samples to compare with.
  fs::path speech(std::vector<std::int16_t>& at_16k) {
    const fs::path wav = scratch.path() / "speech.wav";
    const fs::path raw = scratch.path() / "speech.raw";
    const fs::path low = scratch.path() / "speech-16k.raw";
    EXPECT_EQ(live::run({"espeak-ng", "-s", "150", "-w", wav.string(), words}).code, 0);
    EXPECT_EQ(live::run({"sox", wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c",
                         "1", raw.string()})
                  .code,
              0);
    EXPECT_EQ(live::run({"sox", wav.string(), "-t", "raw", "-e", "signed", "-b", "16", "-r", "16000", "-c", "1",
                         low.string()})
                  .code,
              0);
    road::Bytes bytes = road::read_file(low);
    at_16k.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < at_16k.size(); ++i)
      at_16k[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return raw;
  }

  live::Scratch scratch;
  fake::Clock clock{true};
};

TEST_F(VisitOnPulse, ASpokenVisitReachesTheServiceAsThatSpeech) {
  std::vector<std::int16_t> source;
  // The player keeps a quarter second ahead of the microphone: on a busy
  // machine one that keeps 30 ms ahead is left waiting again and again, and
  // the speech arrives in shreds. (Seconds ahead would make the sound server
  // deliver in bursts that long, and the recording would end short.)
  live::VirtualMic mic(exam_mic, speech(source), 48000, 1, "s16le", live::VirtualMic::Plug::now, 250ms);
  ASSERT_TRUE(mic.ok());
  ASSERT_GT(source.size(), 16000u * 10) << "the speech should outlast the recording";
  mic.make_default();
  mic.settle();

  RoadApp road{clock, url(), {.mics = platform::system_mics()}};
  road.sign_in();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(road.invoke("start_recording", {{"video", false}, {"consent", "verbal"}, {"mic", exam_mic}}),
            base::Json(nullptr));
  std::this_thread::sleep_for(5s);
  auto stats = road.invoke("rec_stats").value();
  EXPECT_EQ(stats["device"], exam_mic);
  EXPECT_GT(stats["elapsed"].get<double>(), 4.5);

  auto sent = road.invoke("stop_recording", {{"sendNow", true}});
  const std::chrono::duration<double> span = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(sent) << sent.error();
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].content_type, "application/octet-stream");
  auto samples = road::sox_decode(up[0].body);
  ASSERT_TRUE(samples) << "sox could not decode the upload";
  // The 5 s asked for, and no more than the time from start to stop (which
  // a loaded machine stretches).
  const double seconds = static_cast<double>(samples->size()) / 16000;
  EXPECT_GT(seconds, 4.5);
  EXPECT_LE(seconds, span.count());

  // The recording began a few seconds into the speech (the microphone was
  // playing before it started), and a loaded machine may have lost a block
  // or let the player fall silent for a moment: each piece is lined up with
  // the speech on its own.
  const road::SpeechMatch match = road::match_speech(*samples, source);
  EXPECT_TRUE(road::is_that_speech(match)) << "correlation " << match.correlation << ", arrived " << match.arrived;
  EXPECT_THAT(road.desk().local_store.all(), IsEmpty());
}

TEST_F(VisitOnPulse, AVideoVisitArrivesAsTheMicrophoneThenTheCall) {
  live::VirtualMic mic(exam_mic, live::write_tone(scratch.path() / "voice.raw", 300));
  ASSERT_TRUE(mic.ok());
  mic.make_default();
  live::SpeakerPlayer call(live::write_tone(scratch.path() / "call.raw", 700));
  mic.settle();
  call.settle();

  RoadApp road{clock, url(), {.mics = platform::system_mics()}};
  road.sign_in();
  ASSERT_EQ(road.invoke("start_recording", {{"video", true}, {"consent", "written"}}), base::Json(nullptr));
  std::this_thread::sleep_for(2s);
  auto stats = road.invoke("rec_stats").value();
  EXPECT_GT(stats["you"].get<double>(), 0.1);
  EXPECT_GT(stats["patient"].get<double>(), 0.1);

  road::expect_video_sent(road, 16000);
}

}  // namespace
