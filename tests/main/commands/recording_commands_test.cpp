// The commands on the running visit: the recording report byte for byte,
// the preferred microphone, the recheck request, stopping and discarding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "main/dispatch.hpp"
#include "road/road_app.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using road::RoadApp;
using support::call;

// Runs the recording commands on a RoadApp whose live slot is filled by run() with a recording
// that the test steers through its statistics.
class RecordingCommandsTest : public support::StandinTest {
 protected:
  // road takes the clock in its own initialiser, so clock must stay declared above it.
  fake::Clock clock{true};
  RoadApp road{clock, url()};

  // A running visit whose recording is the stand-in; its statistics.
  std::shared_ptr<rec::Stats> run(bool video = false) {
    // The statistics pointer is taken before the recording moves into the live slot. It is shared,
    // so a test can go on writing the values that rec_stats reads.
    auto recording = std::make_unique<road::EndedRecording>(std::expected<void, std::string>{}, video);
    auto stats = recording->stats();
    // The visit belongs to a freshly signed-in account and holds a few bytes of audio, which gives
    // stop_recording something to keep or send.
    store::Unsent visit = road.recorded_visit(road.owned_by(road.sign_in()), road::bytes_of("RIFF....WAVE"));
    road.desk().live.set(app::LiveVisit{std::move(recording), visit});
    return stats;
  }
  std::string report() { return road.invoke("rec_stats").value().dump(); }
  std::optional<std::string> preferred() {
    // The optional is read without a check, so run() must come first.
    return road.desk().live.with([](std::optional<app::LiveVisit>& live) { return live->recording->preferred(); });
  }
};

TEST_F(RecordingCommandsTest, WithNothingRecordingTheReportHoldsOneKey) {
  EXPECT_EQ(report(), R"({"recording":false})");
}

// The whole text is compared, including key order, escaped quotes and the form of each number.
TEST_F(RecordingCommandsTest, TheReportIsByteExact) {
  auto stats = run(true);
  // At 16000 samples a second, 24000 samples make the elapsed 1.5.
  stats->samples = 24000;
  // Quiet and silent runs are reported in whole seconds, rounded down: 31999 samples give 1 and
  // 15999 give 0. One sample short of the next second catches any rounding up.
  stats->quiet_run = 2 * 16000 - 1;
  stats->silent_run = 16000 - 1;
  stats->you.store(0.5f);
  // 0.1 has no exact float, so widening it to double prints 0.10000000149011612, while 0.5 stays
  // exact.
  stats->patient.store(0.1f);
  stats->reconnecting = true;
  stats->set_device("USB Audio \"Pro\"");
  stats->set_note("Using the built-in microphone.");
  EXPECT_EQ(report(),
            R"({"device":"USB Audio \"Pro\"","diskFull":false,"elapsed":1.5,"limit":false,"limitAt":10800,)"
            R"("note":"Using the built-in microphone.","patient":0.10000000149011612,"patientQuietSecs":1,)"
            R"("reconnecting":true,"recording":true,"silentSecs":0,"tracksCapped":false,"video":true,)"
            R"("warnAt":9900,"you":0.5})");
}

// JSON has no NaN or infinity, so both levels come out as null. An unset note is null too, but an
// unset device is an empty string.
TEST_F(RecordingCommandsTest, AFreshRecordingAndLevelsThatAreNotNumbers) {
  auto stats = run(false);
  stats->you.store(std::numeric_limits<float>::quiet_NaN());
  stats->patient.store(std::numeric_limits<float>::infinity());
  stats->limit = true;
  stats->disk_full = true;
  stats->tracks_capped = true;
  EXPECT_EQ(report(),
            R"({"device":"","diskFull":true,"elapsed":0.0,"limit":true,"limitAt":10800,"note":null,"patient":null,)"
            R"("patientQuietSecs":0,"reconnecting":false,"recording":true,"silentSecs":0,"tracksCapped":true,)"
            R"("video":false,"warnAt":9900,"you":null})");
}

// The name sent while nothing runs is not kept for later: the recording started afterwards has no
// preferred microphone.
TEST_F(RecordingCommandsTest, SetMicChangesOnlyTheRunningRecording) {
  EXPECT_EQ(road.invoke("set_mic", {{"name", "Headset"}}), base::Json(nullptr));  // nothing runs: dropped

  run();
  EXPECT_FALSE(preferred());
  EXPECT_EQ(road.invoke("set_mic", {{"name", "Headset"}}), base::Json(nullptr));
  EXPECT_EQ(preferred(), "Headset");
  // A null name and a missing one both clear the preference. Any other name is stored as given,
  // even if no such microphone is plugged in.
  EXPECT_EQ(road.invoke("set_mic", {{"name", nullptr}}), base::Json(nullptr));
  EXPECT_FALSE(preferred());
  EXPECT_EQ(road.invoke("set_mic", {{"name", "Not Plugged In"}}), base::Json(nullptr));
  EXPECT_EQ(preferred(), "Not Plugged In");
  EXPECT_EQ(road.invoke("set_mic"), base::Json(nullptr));
  EXPECT_FALSE(preferred());
}

// The request is a flag, not a count: two calls leave one recheck, and take_recheck clears it as
// it reads it. With nothing running the command still answers null.
TEST_F(RecordingCommandsTest, ResumeCaptureAsksForOneCheck) {
  EXPECT_EQ(road.invoke("resume_capture"), base::Json(nullptr));
  auto stats = run();
  EXPECT_EQ(road.invoke("resume_capture"), base::Json(nullptr));
  EXPECT_EQ(road.invoke("resume_capture"), base::Json(nullptr));
  EXPECT_TRUE(stats->take_recheck());
  EXPECT_FALSE(stats->take_recheck());
}

// A stop empties the live slot, so a second one fails with not_recording just like one before any
// recording. With sendNow false the answer is an empty id and the visit stays in the store.
TEST_F(RecordingCommandsTest, StoppingTakesTheVisitOutOnce) {
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", true}}), base::Answer(std::unexpected("not_recording")));
  run();
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", false}}), base::Json(""));
  EXPECT_EQ(report(), R"({"recording":false})");
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", false}}), base::Answer(std::unexpected("not_recording")));
  EXPECT_EQ(road.desk().local_store.waiting().size(), 1u);
  // Only the stop that succeeded pushes an event; the two refused ones add none.
  EXPECT_EQ(road.events(), (std::vector<fake::Event>{{"recording", false}}));
}

// With sendNow the visit goes out before the command answers, so the store has nothing waiting and
// the answer is the id the desk keeps in last_sent.
TEST_F(RecordingCommandsTest, StoppingWithSendNowAnswersTheAppointmentId) {
  run();
  auto sent = road.invoke("stop_recording", {{"sendNow", true}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, road.desk().last_sent.get());
  EXPECT_TRUE(road.desk().local_store.waiting().empty());
}

// discard: the running visit, or one waiting visit by its id, and nothing
// outside the store.
class DiscardCommand : public ::testing::Test {
 protected:
  // Each test calls this first, since start_live and the command need the desk. No server is
  // started here, so discard has to work without one.
  void place_desk(std::unique_ptr<rec::Mics> mics = std::make_unique<fake::Mics>()) {
    store::Store local_store{visits, store::locked_key(), false};
    app.manage(std::make_unique<app::Desk>(std::make_unique<api::Api>("http://127.0.0.1:9", app.keychain()),
                                           std::move(local_store), std::move(mics)));
  }
  // The file holds plain text instead of a sealed visit, which is enough because these tests only
  // check whether it still exists.
  fs::path make_visit(const std::string& id) {
    fs::create_directories(visits / id);
    std::ofstream(visits / id / "visit.sealed") << "sealed";
    return visits / id;
  }
  void start_live(const fs::path& folder) {
    app.desk()->live.set(app::LiveVisit{std::make_unique<fake::Recording>(finishes),
        store::Unsent(folder, store::locked_key())});
  }

  support::TempDir temp;
  // Built from temp, which must therefore be declared above it. Members are destroyed in reverse,
  // so the folder goes only after the app.
  fs::path visits = temp.path() / "data" / "visits";
  fake::App app;
  // Shared with the fake recording, so the count can still be read once discard has destroyed that
  // recording.
  std::shared_ptr<std::atomic<int>> finishes = std::make_shared<std::atomic<int>>(0);
};

TEST_F(DiscardCommand, DiscardWithoutIdFinishesAndDeletesTheRunningVisit) {
  place_desk();
  fs::path folder = make_visit("000001700000000-0a1b2c3d");
  start_live(folder);
  // A missing id and a null one mean the same. The first round deletes the visit; the second finds
  // nothing running, still answers null and must not finish again.
  for (Json args : {Json::object(), Json{{"id", nullptr}}}) {
    auto answer = call(app, "discard", args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_null());
  }
  EXPECT_EQ(finishes->load(), 1);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(app.desk()->live.with([](auto& live) { return live.has_value(); }));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(DiscardCommand, DiscardWithIdDeletesOnlyThatWaitingVisit) {
  place_desk();
  fs::path keep = make_visit("000001700000000-aaaaaaaa");
  fs::path drop = make_visit("000001700000001-bbbbbbbb");
  auto answer = call(app, "discard", Json{{"id", "000001700000001-bbbbbbbb"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_FALSE(fs::exists(drop));
  EXPECT_TRUE(fs::exists(keep));
}

// An id names waiting visits only. The running visit's own id leaves its folder and its recording
// untouched, so nothing is deleted while audio is still being written.
TEST_F(DiscardCommand, DiscardWithIdLeavesTheRunningVisitAlone) {
  place_desk();
  fs::path folder = make_visit("000001700000000-0a1b2c3d");
  start_live(folder);
  call(app, "discard", Json{{"id", "000001700000000-0a1b2c3d"}});
  EXPECT_TRUE(fs::exists(folder / "visit.sealed"));
  EXPECT_EQ(finishes->load(), 0);
}

TEST_F(DiscardCommand, DiscardNeverDeletesOutsideTheStore) {
  place_desk();
  fs::path outside = temp.path() / "outside";
  fs::create_directories(outside / "x");
  std::ofstream(outside / "precious") << "patient audio";
  make_visit("a_b");
  std::ofstream(temp.path() / "data" / "sibling") << "other";
  fs::create_directories(visits);
  fs::create_directory_symlink(outside, visits / "linked");

  // The ids try to climb out with "..", contain "_", exceed the length or match nothing. "/tmp" is
  // there because joining an absolute path onto a folder replaces the folder. Each is answered as
  // a success, with nothing deleted.
  for (std::string id : std::vector<std::string>{"..", "../x", "a_b", std::string(33, 'a'), "missing", "", "linked/..", "/tmp"}) {
    auto answer = call(app, "discard", Json{{"id", id}});
    ASSERT_TRUE(answer.has_value()) << id;
  }
  // This name has only letters, but it is a link to a folder outside. Whether the link itself
  // stays is left open; what it points to must survive.
  call(app, "discard", Json{{"id", "linked"}});
  EXPECT_TRUE(fs::exists(outside / "precious")) << "followed a symbolic link out of the store";
  EXPECT_TRUE(fs::exists(outside / "x"));
  EXPECT_TRUE(fs::exists(temp.path() / "data" / "sibling"));
  EXPECT_TRUE(fs::exists(visits / "a_b")) << "an id with '_' is no visit id";
}

}  // namespace
