// The commands on the running visit: the recording report byte for byte,
// the preferred microphone, the recheck request and stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "road/road_app.hpp"
#include "support/fake_clock.hpp"

namespace {

using namespace std::chrono_literals;
using road::RoadApp;

class RecordingCommandsTest : public support::StandinTest {
 protected:
  fake::Clock clock{true};
  RoadApp road{clock, url()};

  // A running visit whose recording is the stand-in; its statistics.
  std::shared_ptr<rec::Stats> run(bool video = false) {
    auto recording = std::make_unique<road::EndedRecording>(std::expected<void, std::string>{}, video);
    auto stats = recording->stats();
    store::Unsent visit = road.recorded_visit(road.owned_by(road.sign_in()), road::bytes_of("RIFF....WAVE"));
    road.desk().live.set(app::LiveVisit{std::move(recording), visit});
    return stats;
  }
  std::string report() { return road.invoke("rec_stats").value().dump(); }
  std::optional<std::string> preferred() {
    return road.desk().live.with([](std::optional<app::LiveVisit>& live) { return live->recording->preferred(); });
  }
};

TEST_F(RecordingCommandsTest, WithNothingRecordingTheReportHoldsOneKey) {
  EXPECT_EQ(report(), R"({"recording":false})");
}

TEST_F(RecordingCommandsTest, TheReportIsByteExact) {
  auto stats = run(true);
  stats->samples = 24000;
  stats->quiet_run = 2 * 16000 - 1;
  stats->silent_run = 16000 - 1;
  stats->you.store(0.5f);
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

TEST_F(RecordingCommandsTest, SetMicChangesOnlyTheRunningRecording) {
  EXPECT_EQ(road.invoke("set_mic", {{"name", "Headset"}}), app::Json(nullptr));  // nothing runs: dropped

  run();
  EXPECT_FALSE(preferred());
  EXPECT_EQ(road.invoke("set_mic", {{"name", "Headset"}}), app::Json(nullptr));
  EXPECT_EQ(preferred(), "Headset");
  EXPECT_EQ(road.invoke("set_mic", {{"name", nullptr}}), app::Json(nullptr));
  EXPECT_FALSE(preferred());
  EXPECT_EQ(road.invoke("set_mic", {{"name", "Not Plugged In"}}), app::Json(nullptr));
  EXPECT_EQ(preferred(), "Not Plugged In");
  EXPECT_EQ(road.invoke("set_mic"), app::Json(nullptr));
  EXPECT_FALSE(preferred());
}

TEST_F(RecordingCommandsTest, ResumeCaptureAsksForOneCheck) {
  EXPECT_EQ(road.invoke("resume_capture"), app::Json(nullptr));
  auto stats = run();
  EXPECT_EQ(road.invoke("resume_capture"), app::Json(nullptr));
  EXPECT_EQ(road.invoke("resume_capture"), app::Json(nullptr));
  EXPECT_TRUE(stats->take_recheck());
  EXPECT_FALSE(stats->take_recheck());
}

TEST_F(RecordingCommandsTest, StoppingTakesTheVisitOutOnce) {
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", true}}), app::Answer(std::unexpected("not_recording")));
  run();
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", false}}), app::Json(""));
  EXPECT_EQ(report(), R"({"recording":false})");
  EXPECT_EQ(road.invoke("stop_recording", {{"sendNow", false}}), app::Answer(std::unexpected("not_recording")));
  EXPECT_EQ(road.desk().local_store.waiting().size(), 1u);
  EXPECT_EQ(road.events(), (std::vector<fake::Event>{{"recording", false}}));
}

TEST_F(RecordingCommandsTest, StoppingWithSendNowAnswersTheAppointmentId) {
  run();
  auto sent = road.invoke("stop_recording", {{"sendNow", true}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, road.desk().last_sent.get());
  EXPECT_TRUE(road.desk().local_store.waiting().empty());
}

}  // namespace
