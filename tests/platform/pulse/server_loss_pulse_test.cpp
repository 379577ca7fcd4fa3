// A server of the test's own that crashes, hangs and comes back while the
// microphones are in use: no hang, no crash, and use resumes after.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/pulse/pulse_env.hpp"
#include "platform/pulse/system_mics.hpp"
#include "rec/recording.hpp"

namespace {

using namespace std::chrono_literals;
using live::eventually;

const std::vector<std::string> server_modules{
    "module-null-sink sink_name=speaker rate=48000 channels=2",
    "module-sine-source source_name=sine rate=48000 frequency=1000 source_properties=device.description=Sine",
};

class ServerLoss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new live::PrivateServer(server_modules); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!server->ready()) server->start(server_modules);
    ASSERT_TRUE(server->ready());
    live::pactl({"set-default-source", "sine"});
  }

  static inline live::PrivateServer* server = nullptr;
  std::unique_ptr<rec::Mics> mics = platform::system_mics();
  live::Scratch scratch;
};

TEST_F(ServerLoss, ARecordingOutlivesItsServerAndResumesWhenItReturns) {
  auto started = rec::Recording::start(scratch.path() / "recording.wav",
                                       std::pair(scratch.path() / "mic.wav", scratch.path() / "call.wav"),
                                       std::nullopt, *mics, true);
  ASSERT_TRUE(started) << started.error();
  auto& recording = *started;
  auto stats = recording->stats();
  std::this_thread::sleep_for(500ms);
  ASSERT_GT(stats->you.load(), 0.0f);

  // Both sides go quiet with the server; the thread keeps running its passes.
  server->stop();
  EXPECT_TRUE(eventually([&] { return mics->names().empty(); }, 1000ms));
  std::this_thread::sleep_for(2500ms);  // long enough for the watch to find the microphone stalled

  server->start(server_modules);
  ASSERT_TRUE(server->ready());
  EXPECT_EQ(mics->names(), std::vector<std::string>{"Sine"});
  // The watch reopens the same device once it is listed again.
  stats->you.store(0.0f);
  EXPECT_TRUE(eventually([&] { return stats->you.load() > 0.0f; }, 4000ms));
  EXPECT_EQ(stats->device(), "Sine");
  EXPECT_FALSE(stats->reconnecting.load());

  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(recording->finish());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(ServerLoss, AHungServerCostsTimeOutsNotAHang) {
  auto [tx, rx] = rec::channel<rec::Block>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  auto opened = mics->open("Sine", tx, lost, false);
  ASSERT_TRUE(opened) << opened.error();

  server->freeze();
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(mics->names(), std::vector<std::string>{});
  auto refused = mics->open("Sine", tx, lost, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), rec::no_microphone);
  EXPECT_FALSE(mics->open_system(tx));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  began = std::chrono::steady_clock::now();
  opened->stream.reset();  // closing needs no answer from the server
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);

  server->thaw();
  EXPECT_TRUE(eventually([&] { return mics->names() == std::vector<std::string>{"Sine"}; }, 3000ms));
  auto again = mics->open("Sine", tx, lost, false);
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
