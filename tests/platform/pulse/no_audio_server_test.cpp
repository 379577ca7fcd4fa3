// With no audio server at all: empty lists and the clinician's texts,
// quickly, from every way in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "main/dispatch.hpp"
#include "platform/pulse/pulse_env.hpp"
#include "platform/pulse/system_mics.hpp"
#include "rec/mic_check.hpp"
#include "rec/recording.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;

class NoServer : public ::testing::Test {
 protected:
  // Before anything in this process talks to a server, so that no server
  // of the machine can answer instead.
  static void SetUpTestSuite() { setenv("PULSE_SERVER", "unix:/nonexistent/tallowmere/native", 1); }

  std::unique_ptr<rec::Mics> mics = platform::system_mics();
  live::Scratch scratch;
};

TEST_F(NoServer, ListsNothingAndOpensNothing) {
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(mics->names(), std::vector<std::string>{});
  EXPECT_EQ(mics->default_name(), std::nullopt);
  auto [tx, rx] = rec::channel<rec::Block>();
  auto opened = mics->open("Desk Mic", tx, std::make_shared<std::atomic<bool>>(false), false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), rec::no_microphone);
  // The computer's audio has an error of its own: with no server it reports screen_permission, not
  // no_microphone.
  auto system = mics->open_system(tx);
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error(), rec::screen_permission);
  // One limit for all four calls together, so none of them may sit waiting for a server to appear.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
}

TEST_F(NoServer, ARecordingAndACheckSayNoMicrophoneFound) {
  // A video visit needs the microphone and the computer's audio, and neither can be opened here.
  // The error expected is the microphone's in both rounds, so it must win over screen_permission.
  for (bool video : {false, true}) {
    auto started = rec::Recording::start(
        scratch.path() / "recording.wav",
        video ? std::optional(std::pair(scratch.path() / "mic.wav", scratch.path() / "call.wav")) : std::nullopt,
        std::nullopt, *mics, video);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), rec::no_microphone);
  }
  auto check = rec::MicCheck::start(std::nullopt, *mics);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), rec::no_microphone);
}

TEST_F(NoServer, TheCommandsAnswerAnEmptyListAndNoMicrophone) {
  support::TempDir temp;
  fake::App app;
  app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                         store::Store{temp.path(), store::locked_key(), false},
                                         platform::system_mics()));
  std::optional<base::Answer> answer;
  // The callback sets the answer without a lock and it is read as soon as dispatch returns, so
  // this command must answer before that.
  ASSERT_TRUE(app::dispatch(app, "mics", Json::object(), [&](base::Answer a) { answer = std::move(a); }));
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->dump(), R"({"default":null,"names":[]})");

  std::mutex mutex;
  std::condition_variable cv;
  // Without this the wait below would end at once on the answer to mics.
  answer.reset();
  // This answer may come after dispatch has returned and from another thread, so it is stored
  // under the mutex.
  ASSERT_TRUE(app::dispatch(app, "mic_check_start", Json::object(), [&](base::Answer a) {
    std::lock_guard lock(mutex);
    answer = std::move(a);
    cv.notify_all();
  }));
  std::unique_lock lock(mutex);
  // The predicate is tested before any waiting, so an answer that came before the lock was taken
  // is not missed.
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, base::Answer(std::unexpected(rec::no_microphone)));
}

}  // namespace
