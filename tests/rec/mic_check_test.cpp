/*
 * Checks the microphone check from the choice of device up to the answers of its three commands. A
 * check picks a name, opens that microphone on its own thread and turns each block that arrives
 * into a level, which the level command reports as a JSON number. The fake microphones record
 * every attempt to open and let a test deliver blocks to a device by its place in the opening
 * order. Because the blocks are handled on another thread, the tests poll for a result with
 * eventually instead of reading it once.
 */
#include "rec/mic_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "main/dispatch.hpp"
#include "platform/pulse/pulse_env.hpp"
#include "rec/recording.hpp"
#include "rec/simulated_mics.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using base::Json;
using live::eventually;

// A name counts only if it is in the list exactly as written. The fallback is used without looking
// for it in the list, and with no names at all the result is an empty string.
TEST(CheckTarget, PrefersTheListedNameThenTheDefaultThenTheFirst) {
  const std::vector<std::string> names{"USB", "Built-in"};
  struct Case {
    std::optional<std::string> name;
    std::vector<std::string> names;
    std::optional<std::string> fallback;
    std::string expected;
  } cases[] = {
      {"Built-in", names, "USB", "Built-in"},
      {"built-in", names, "USB", "USB"},            // no match by letter case
      {"Gone", names, std::nullopt, "USB"},          // not connected, no default: the first listed
      {std::nullopt, names, "Elsewhere", "Elsewhere"},  // the default, listed or not
      {std::nullopt, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::check_target(c.name, c.names, c.fallback), c.expected);
}

// Widening a float to a double exposes its rounding: 0.1f would print as 0.10000000149011612. The
// number must instead print as the short decimal and still give the same float when it is parsed
// and narrowed again. JSON has no NaN or infinity, so those give no number.
TEST(LevelNumber, IsTheShortestDecimalOfTheFloat) {
  struct Case {
    float level;
    const char* json;
  } cases[] = {
      {0.1f, "0.1"}, {0.4f, "0.4"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {1.0f / 3.0f, "0.33333334"}, {0.123456789f, "0.12345679"},
  };
  for (const auto& c : cases) {
    auto number = rec::level_number(c.level);
    ASSERT_TRUE(number);
    EXPECT_EQ(Json(*number).dump(), c.json);
    EXPECT_EQ(static_cast<float>(Json::parse(Json(*number).dump()).get<double>()), c.level);
  }
  EXPECT_FALSE(rec::level_number(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(rec::level_number(std::numeric_limits<float>::infinity()));
}

// The level is four times the block's amplitude, held at 1: 0.1 gives 0.4, 0.25 gives 1.0, and
// -0.9 would give 3.6 but stops at 1.0. Every block here is constant, so its peak and its average
// size are the same and the test does not tell them apart.
TEST(MicCheck, EachBlockSetsTheLevel) {
  fake::Mics mics({"Desk"}, "Desk");
  auto check = rec::MicCheck::start(std::nullopt, mics);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)->level(), 0.0f);
  struct Case {
    std::vector<float> block;
    float level;
  } cases[] = {
      {std::vector<float>(480, 0.1f), 0.4f},
      {std::vector<float>(480, 0.0f), 0.0f},
      {std::vector<float>(480, 0.25f), 1.0f},
      {std::vector<float>(480, -0.9f), 1.0f},
      {{}, 0.0f},  // an empty block counts, as zero
      {std::vector<float>(100, 0.05f), 0.2f},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mics.deliver(0, c.block));
    EXPECT_TRUE(eventually([&] { return std::fabs((*check)->level() - c.level) < 1e-6f; }))
        << "expected " << c.level << ", got " << (*check)->level();
  }
}

TEST(MicCheck, OpensTheNamedOrTheDefaultOrTheFirst) {
  fake::Mics mics({"USB", "Built-in"}, "Built-in");
  { auto check = rec::MicCheck::start("USB", mics); ASSERT_TRUE(check); }
  { auto check = rec::MicCheck::start("Not here", mics); ASSERT_TRUE(check); }
  { auto check = rec::MicCheck::start(std::nullopt, mics); ASSERT_TRUE(check); }
  // \"Not here\" is not in the list, so it falls to the default, just as giving no name does.
  EXPECT_EQ(mics.attempts(), (std::vector<std::string>{"USB", "Built-in", "Built-in"}));
}

TEST(MicCheck, StartFailuresGiveTheMicrophonesText) {
  {
    fake::Mics none;
    auto check = rec::MicCheck::start(std::nullopt, none);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), rec::no_microphone);
    // With no devices the target is an empty string, and opening it is still attempted.
    EXPECT_EQ(none.attempts(), std::vector<std::string>{""});
  }
  // The text of a refused open must reach the caller unchanged.
  for (const char* text : {rec::format_unsupported, rec::mic_not_allowed}) {
    fake::Mics mics({"Odd"}, "Odd");
    mics.refuse("Odd", text);
    auto check = rec::MicCheck::start("Odd", mics);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), text);
  }
  fake::Mics broken({"Desk"});
  // The exception is thrown on the check's own thread, so start must notice that the thread ended
  // without a report and answer with the general text.
  broken.throw_on_names();  // the thread dies before it reports
  auto check = rec::MicCheck::start(std::nullopt, broken);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), rec::could_not_start);
}

TEST(MicCheck, DestroyingItClosesTheMicrophoneWithinAPoll) {
  fake::Mics mics({"Desk"});
  auto check = rec::MicCheck::start(std::nullopt, mics);
  ASSERT_TRUE(check);
  auto closed = mics.open_at(0).closed;
  std::this_thread::sleep_for(150ms);  // the thread is in one of its waits
  EXPECT_FALSE(closed->load());
  // Taken just before the reset, so the 300 ms limit covers the whole stop. The longer wait of
  // 1000 ms only keeps a slow close from hanging the test.
  const auto stopped_at = std::chrono::steady_clock::now();
  // Empties the pointer held inside the result, which destroys the check itself.
  check->reset();
  EXPECT_TRUE(eventually([&] { return closed->load(); }, 1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 300ms);
}

TEST(MicCheck, KeepsTheLastLevelWhenBlocksStop) {
  // These microphones produce blocks by themselves, so the level rises without any deliver call.
  rec::SimulatedMics mics({"Sim"});
  auto check = rec::MicCheck::start(std::nullopt, mics);
  ASSERT_TRUE(check);
  ASSERT_TRUE(eventually([&] { return (*check)->level() > 0.0f; }));
  mics.unplug("Sim");  // the simulated device ends its thread
  // Leaves time for blocks already on their way to be handled, so that the level read next is
  // really the last one.
  std::this_thread::sleep_for(100ms);
  const float last = (*check)->level();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ((*check)->level(), last);
}

// The three commands, on a Desk whose microphones the test drives.
class CheckCommands : public ::testing::Test {
 protected:
  // The first name is also the default device; an empty list means no default either.
  explicit CheckCommands(std::vector<std::string> names = {"First", "Second"}) {
    auto hand = std::make_unique<fake::Mics>(names, names.empty() ? std::nullopt : std::optional(names.front()));
    // Kept before ownership passes to the Desk, so the test can still steer the microphones. The
    // pointer is valid only while the app keeps that Desk.
    mics = hand.get();
    store::Store local_store{temp.path() / "visits", store::locked_key(), false};
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                           std::move(local_store), std::move(hand)));
  }

  base::Answer call(std::string_view name, const Json& args = Json::object()) {
    return support::call(app, name, args, 5s);
  }
  // Reads the level through the command, as a page would. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value. A bad answer gives -1, which lies outside
  // the range of levels from 0 to 1.
  float level() {
    auto answer = call("mic_check_level");
    EXPECT_TRUE(answer && answer->is_number());
    return answer && answer->is_number() ? answer->get<float>() : -1.0f;
  }
  // Puts a live visit with a fake recording on the Desk, the state in which mic_check_start must
  // not open a microphone.
  void start_visit() {
    std::filesystem::create_directories(temp.path() / "visits" / "v");
    app.desk()->live.set(
        app::LiveVisit{std::make_unique<fake::Recording>(),
            store::Unsent(temp.path() / "visits" / "v", store::locked_key())});
  }

  // Declared before the app so that it is destroyed after it: the store's directory outlives the
  // Desk that uses it.
  support::TempDir temp;
  fake::App app;
  fake::Mics* mics = nullptr;
};

// Having no check is not an error: the level is then 0, and a second stop answers null just like
// the first.
TEST_F(CheckCommands, LevelFollowsTheCheckAndIsZeroWithoutOne) {
  EXPECT_EQ(level(), 0.0f);
  ASSERT_EQ(call("mic_check_start", {{"name", "Second"}}), Json(nullptr));
  ASSERT_TRUE(mics->deliver(0, std::vector<float>(480, 0.1f)));
  // Compares the JSON text and not a float, so a level that was merely widened to a double would
  // fail here.
  ASSERT_TRUE(eventually([&] { return call("mic_check_level")->dump() == "0.4"; }));
  EXPECT_EQ(call("mic_check_stop"), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return mics->open_at(0).closed->load(); }, 1000ms));
  EXPECT_EQ(level(), 0.0f);
  EXPECT_EQ(call("mic_check_stop"), Json(nullptr));
  EXPECT_EQ(level(), 0.0f);
}

// A start replaces the running check. Index 0 is the first device opened and must close, while
// index 1 stays open and supplies the level.
TEST_F(CheckCommands, TwoStartsLeaveOneCheckOnTheSecondDevice) {
  ASSERT_EQ(call("mic_check_start", {{"name", "First"}}), Json(nullptr));
  ASSERT_EQ(call("mic_check_start", {{"name", "Second"}}), Json(nullptr));
  ASSERT_EQ(mics->open_count(), 2u);
  EXPECT_EQ(mics->open_at(1).name, "Second");
  EXPECT_TRUE(eventually([&] { return mics->open_at(0).closed->load(); }, 1000ms));
  EXPECT_FALSE(mics->open_at(1).closed->load());
  ASSERT_TRUE(mics->deliver(1, std::vector<float>(480, 0.1f)));
  EXPECT_TRUE(eventually([&] { return std::fabs(level() - 0.4f) < 1e-6f; }));
}

// During a recording a start answers null like a successful one but opens nothing, so the count of
// opened devices stays at 1. The check that was already running is still ended, and the level
// returns to 0.
TEST_F(CheckCommands, NoCheckDuringARecordingAndTheOldOneStops) {
  ASSERT_EQ(call("mic_check_start", Json::object()), Json(nullptr));
  start_visit();
  EXPECT_EQ(call("mic_check_start", {{"name", "Second"}}), Json(nullptr));
  EXPECT_EQ(mics->open_count(), 1u);
  EXPECT_TRUE(eventually([&] { return mics->open_at(0).closed->load(); }, 1000ms));
  EXPECT_EQ(level(), 0.0f);
}

// The old check is given up even though the new one cannot start, so the level falls to 0 and does
// not stay at the first device's last value.
TEST_F(CheckCommands, AFailedStartLeavesNoCheck) {
  ASSERT_EQ(call("mic_check_start", {{"name", "First"}}), Json(nullptr));
  ASSERT_TRUE(mics->deliver(0, std::vector<float>(480, 0.1f)));
  ASSERT_TRUE(eventually([&] { return level() > 0.0f; }));
  mics->refuse("Second", rec::mic_not_allowed);
  EXPECT_EQ(call("mic_check_start", {{"name", "Second"}}), base::Answer(std::unexpected(rec::mic_not_allowed)));
  EXPECT_TRUE(eventually([&] { return mics->open_at(0).closed->load(); }, 1000ms));
  EXPECT_EQ(level(), 0.0f);
}

// The same fixture with no devices and so no default.
class NoMicrophones : public CheckCommands {
 protected:
  NoMicrophones() : CheckCommands({}) {}
};

TEST_F(NoMicrophones, StartSaysNoMicrophoneFound) {
  // A null name is the same as no name, and the text from the failed start becomes the command's
  // error.
  EXPECT_EQ(call("mic_check_start", {{"name", nullptr}}), base::Answer(std::unexpected(rec::no_microphone)));
  EXPECT_EQ(level(), 0.0f);
}

}  // namespace
