// A server with a microphone but no sink: the computer's audio cannot be
// recorded, so a video visit does not start and leaves nothing open.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/pulse/pulse_env.hpp"
#include "platform/pulse/system_mics.hpp"
#include "rec/recording.hpp"

namespace {

using namespace std::chrono_literals;
using live::eventually;

class NoSpeaker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new live::PrivateServer(
        {"module-sine-source source_name=sine rate=48000 frequency=1000 source_properties=device.description=Sine"});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->ready()); }

  static inline live::PrivateServer* server = nullptr;
  std::unique_ptr<rec::Mics> mics = platform::system_mics();
  live::Scratch scratch;
};

TEST_F(NoSpeaker, AVideoVisitFailsWithScreenPermissionAndClosesTheMicrophone) {
  ASSERT_EQ(mics->names(), std::vector<std::string>{"Sine"});
  auto started = rec::Recording::start(scratch.path() / "recording.wav",
                                       std::pair(scratch.path() / "mic.wav", scratch.path() / "call.wav"),
                                       std::nullopt, *mics, true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), rec::screen_permission);
  EXPECT_TRUE(eventually([] { return live::source_outputs() == 0; }, 1000ms));

  // The microphone itself was fine: an in-person visit records from it.
  auto in_person = rec::Recording::start(scratch.path() / "in-person.wav", std::nullopt, std::nullopt, *mics, false);
  ASSERT_TRUE(in_person) << in_person.error();
  EXPECT_EQ(live::source_outputs(), 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_GT((*in_person)->stats()->you.load(), 0.0f);
  EXPECT_TRUE((*in_person)->finish());
}

}  // namespace
