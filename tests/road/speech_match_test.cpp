// The judge of the sound-server test: speech that a loaded machine delivered
// late, with a moment of silence and a few blocks lost, and then encoded by
// the recorder and decoded by sox, is that speech; another sentence in the
// same voice, silence, noise, a recording that stopped hearing and one that
// lost part of the speech are not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "rec/wav_writer.hpp"
#include "road/audio_check.hpp"
#include "road/speech_match.hpp"
#include "support/temp_dir.hpp"

namespace {

using Samples = std::vector<std::int16_t>;
constexpr std::size_t rate = 16000;

constexpr const char* words =
    "Good morning. How have you been sleeping since the last visit? The cough is better, "
    "but I still wake up twice a night. Let us listen to your chest.";
constexpr const char* other_words =
    "Your blood pressure is a little high today, so we will check it again next week "
    "and I will send the results to the pharmacy.";

class SpeechMatch : public ::testing::Test {
 protected:
  // espeak-ng's voice, as 16 kHz 16-bit samples.
  Samples speak(const char* text) {
    const auto wav = dir.path() / "speech.wav";
    const std::string command = "espeak-ng -s 150 -w '" + wav.string() + "' '" + text + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    road::Bytes file = road::read_file(wav);
    return road::sox_decode(std::string(file.begin(), file.end())).value_or(Samples{});
  }

  // What reaches the service: the recorder's IMA ADPCM file, decoded by sox.
  Samples recorded(const Samples& samples, float gain = 1.0f) {
    const auto path = dir.path() / "recording.wav";
    auto writer = rec::Writer::with_limit(path, std::make_shared<rec::Stats>(false), 60, [](int) { return 0; });
    EXPECT_TRUE(writer);
    std::vector<float> floats;
    for (std::int16_t s : samples) floats.push_back(gain * static_cast<float>(s) / 32768.0f);
    EXPECT_TRUE(writer->write(floats));
    EXPECT_TRUE(writer->finish());
    road::Bytes file = road::read_file(path);
    auto decoded = road::sox_decode(std::string(file.begin(), file.end()));
    EXPECT_TRUE(decoded);
    return decoded.value_or(Samples{});
  }

  static Samples span(const Samples& s, double from, double seconds) {
    auto at = s.begin() + static_cast<std::ptrdiff_t>(from * rate);
    return Samples(at, at + static_cast<std::ptrdiff_t>(seconds * rate));
  }
  static Samples silence(double seconds) { return Samples(static_cast<std::size_t>(seconds * rate), 0); }
  static Samples joined(std::initializer_list<Samples> parts) {
    Samples all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }

  support::TempDir dir;
};

TEST_F(SpeechMatch, SpeechDeliveredLateWithAGapAndLostBlocksIsThatSpeech) {
  const Samples said = speak(words);
  ASSERT_GT(said.size(), 8 * rate);
  // Started 2 s into the speech; after 1.5 s the player fell silent for
  // 200 ms; at 3.5 s into the recording 150 ms of it were lost.
  const Samples got = recorded(
      joined({span(said, 2.0, 1.5), silence(0.2), span(said, 3.5, 1.8), span(said, 5.45, 1.5)}), 0.6f);
  const road::SpeechMatch match = road::match_speech(got, said);
  EXPECT_TRUE(road::is_that_speech(match)) << match.correlation << " " << match.arrived;
  EXPECT_GT(match.correlation, 0.95);
  EXPECT_GT(match.arrived, 0.95);
  EXPECT_GT(match.heard, 0.55);
}

TEST_F(SpeechMatch, WhatIsNotThatSpeechFails) {
  const Samples said = speak(words);
  const Samples other = speak(other_words);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 600);
  Samples hiss(5 * rate);
  for (auto& s : hiss) s = static_cast<std::int16_t>(noise(random));

  struct Case {
    const char* what;
    Samples got;
  };
  const Case cases[] = {
      {"another sentence in the same voice", recorded(span(other, 1.0, 5.0))},
      {"silence", recorded(silence(5.0))},
      {"noise", recorded(hiss)},
      {"one second of the speech, then silence", recorded(joined({span(said, 2.0, 1.0), silence(4.0)}))},
      {"a second and a half of the speech lost", recorded(joined({span(said, 1.0, 2.5), span(said, 5.0, 2.5)}))},
  };
  for (const Case& c : cases) {
    const road::SpeechMatch match = road::match_speech(c.got, said);
    EXPECT_FALSE(road::is_that_speech(match)) << c.what << ": " << match.correlation << " " << match.arrived;
  }
}

}  // namespace
