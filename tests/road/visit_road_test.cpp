// The road of one visit end to end with the simulated microphone and the
// real recorder, the real store and the stand-in over real sockets: a visit
// recorded, stopped and sent arrives as audio that sox decodes and that
// sounds like its source; a video visit arrives as its two tracks; a service
// failing for a while loses nothing; and a recording cut off by SIGKILL is
// recovered at the next start and sent by the background sender.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "api/upload.hpp"
#include "main/desk/sending.hpp"
#include "main/setup.hpp"
#include "road/audio_check.hpp"
#include "road/road_app.hpp"
#include "support/fake_clock.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using road::RoadApp;
namespace fs = std::filesystem;

constexpr double int16_scale = 32768.0;
constexpr std::size_t window = 1600;  // 100 ms at 16 kHz

// The simulated microphone's sound, as its envelope.
std::vector<double> source_envelope(std::size_t samples) {
  std::vector<float> tone(samples);
  for (std::size_t n = 0; n < samples; ++n) tone[n] = rec::simulated_tone(n);
  return road::envelope(tone, window, 1.0);
}

// The simulated microphone, plus the computer's own audio: a 440 Hz tone at
// 48 kHz in blocks of 10 ms, for as long as the capture is open.
class VideoMics final : public rec::Mics {
 public:
  std::vector<std::string> names() override { return mics_.names(); }
  std::optional<std::string> default_name() override { return mics_.default_name(); }
  std::expected<rec::OpenedMic, std::string> open(const std::string& name, rec::CaptureSender to, rec::LostFlag lost,
                                                  bool tone) override {
    return mics_.open(name, std::move(to), std::move(lost), tone);
  }
  std::expected<rec::Stream, std::string> open_system(rec::CaptureSender to) override {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread([to = std::move(to), stop]() mutable {
      std::uint64_t n = 0;
      auto due = std::chrono::steady_clock::now();
      while (!stop->load()) {
        due += 10ms;
        std::this_thread::sleep_until(due);
        std::vector<float> block(480);
        for (auto& s : block) s = 0.2f * std::sin(2 * std::numbers::pi_v<float> * 440.0f * (n++) / 48000.0f);
        if (!to.send(rec::Block{rec::Side::Call, std::move(block)})) return;
      }
    }).detach();
    struct Guard final : rec::StreamGuard {
      std::shared_ptr<std::atomic<bool>> stop;
      ~Guard() override { stop->store(true); }
    };
    auto guard = std::make_unique<Guard>();
    guard->stop = stop;
    return rec::Stream(std::move(guard));
  }

 private:
  rec::SimulatedMics mics_{{road::simulated_mic}};
};

base::Json in_person_visit() {
  return {{"video", false}, {"consent", "written"}, {"mic", road::simulated_mic}, {"patientName", "Ada Park"},
          {"template", "tpl_soap"}};
}

// The decoded upload sounds like the simulated microphone.
void expect_simulated_tone(const std::string& wav, double at_least_secs) {
  auto samples = road::sox_decode(wav);
  ASSERT_TRUE(samples) << "sox could not decode the upload";
  EXPECT_GE(static_cast<double>(samples->size()), at_least_secs * 16000);
  auto got = road::envelope(*samples, window, int16_scale);
  auto source = source_envelope(samples->size() + 16000);
  EXPECT_GT(road::best_match(got, source, 10), 0.95);
  double loudest = *std::max_element(got.begin(), got.end());
  EXPECT_GT(loudest, 0.1);   // the tone peaks at 0.3, an RMS of about 0.21
  EXPECT_LT(loudest, 0.3);
}

class VisitRoadTest : public support::StandinTest {
 protected:
  fake::Clock clock{true};  // the waits of the upload and the sender pass at once
};

TEST_F(VisitRoadTest, AnInPersonVisitReachesTheServiceAsTheSoundItRecorded) {
  RoadApp road{clock, url()};
  road.sign_in();
  ASSERT_EQ(road.invoke("start_recording", in_person_visit()), base::Json(nullptr));
  std::this_thread::sleep_for(2500ms);

  auto stats = road.invoke("rec_stats").value();
  EXPECT_EQ(stats["recording"], true);
  EXPECT_EQ(stats["device"], road::simulated_mic);
  EXPECT_GT(stats["elapsed"].get<double>(), 2.0);
  EXPECT_GT(stats["you"].get<double>(), 0.0);

  auto sent = road.invoke("stop_recording", {{"sendNow", true}});
  ASSERT_TRUE(sent) << sent.error();
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].path, "/api/v1/appointments/" + sent->get<std::string>() + "/audio");
  EXPECT_EQ(up[0].content_type, "application/octet-stream");
  expect_simulated_tone(up[0].body, 2.0);

  EXPECT_THAT(road.desk().local_store.all(), IsEmpty());
  EXPECT_EQ(road.invoke("rec_stats"), base::Json({{"recording", false}}));
  auto visit = road.invoke("visit", {{"id", *sent}}).value();
  EXPECT_EQ(visit["hasAudio"], true);
  EXPECT_EQ(visit["consent"]["method"], "written");
  EXPECT_EQ(visit["templateId"], "tpl_soap");
  EXPECT_EQ(visit["patient"], "Ada Park");
  EXPECT_THAT(road.event_names(), ElementsAre("recording", "sending", "visits"));
}

TEST_F(VisitRoadTest, AVideoVisitArrivesAsItsTwoTracksMicThenCall) {
  RoadApp road{clock, url(), {.mics = std::make_unique<VideoMics>()}};
  road.sign_in();
  ASSERT_EQ(road.invoke("start_recording", {{"video", true}, {"consent", "verbal"}}), base::Json(nullptr));
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(road.invoke("rec_stats").value()["patient"].get<double>(), 0.1);

  road::expect_video_sent(road, 8000);
}

TEST_F(VisitRoadTest, AServiceFailingForAWhileLosesNothing) {
  RoadApp road{clock, url()};
  road.sign_in();
  ASSERT_EQ(road.invoke("start_recording", in_person_visit()), base::Json(nullptr));
  std::this_thread::sleep_for(1500ms);
  auto appointment = road.desk().live.with([](std::optional<app::LiveVisit>& live) {
    return live->unsent.read_meta(store::files::recording_meta).value().appointment_id.value();
  });
  // Six 503s: the three attempts of stop_recording's send, then those of the
  // sender's first pass.
  server().script({.method = "POST", .path = "/api/v1/appointments/" + appointment + "/audio", .status = 503,
                   .body = R"({"detail":"Ada Park is busy"})", .times = 6});

  auto stopped = road.invoke("stop_recording", {{"sendNow", true}});
  EXPECT_EQ(stopped, base::Answer(std::unexpected("server_503")));
  ASSERT_TRUE(road::eventually([&] { return !road.desk().sender.is_kicking.load() && road.app().runtime().running() == 0; }));

  std::vector<fake::Event> from_sender;
  for (auto& e : road.events())
    if (e.name == "sent" || e.name == "send-failed") from_sender.push_back(e);
  EXPECT_THAT(from_sender, ElementsAre(fake::Event{"send-failed", "server_503"}, fake::Event{"sent", appointment}));
  EXPECT_EQ(clock.sleeps(), (std::vector<base::Duration>{4s, 8s, 4s, 8s, 15s}));
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 7u);
  expect_simulated_tone(up.back().body, 1.0);
  EXPECT_THAT(road.desk().local_store.all(), IsEmpty());
  EXPECT_EQ(road.desk().last_sent.get(), appointment);
}

// ---- A recording cut off by SIGKILL ----

constexpr const char* child_dir = "ROAD_CHILD_DIR";
constexpr const char* child_url = "ROAD_CHILD_URL";
constexpr const char* child_token = "ROAD_CHILD_TOKEN";
constexpr const char* child_user = "ROAD_CHILD_USER";
constexpr const char* started_marker = "started";

// Run by the test below in a process of its own, which it then kills.
TEST(KilledDuringARecording, Child) {
  const char* dir = std::getenv(child_dir);
  if (dir == nullptr) GTEST_SKIP() << "only run by KilledDuringARecording.IsRecoveredAndSentAtTheNextStart";
  fake::Clock clock{true};
  RoadApp road{clock, std::getenv(child_url), {.visits = fs::path(dir) / "visits"}};
  road.app().fake_keychain().put(road::session_service, "token", std::getenv(child_token));
  road.app().fake_keychain().put(road::session_service, "user", std::getenv(child_user));
  ASSERT_EQ(road.invoke("start_recording", in_person_visit()), base::Json(nullptr));
  road::write_file(fs::path(dir) / started_marker, {});
  std::this_thread::sleep_for(60s);
  ADD_FAILURE() << "the child was not killed";
}

TEST_F(VisitRoadTest, KilledDuringARecordingIsRecoveredAndSentAtTheNextStart) {
  support::TempDir data;
  fs::create_directories(data.path() / "visits");
  std::string token = server().service().session_for(standin::demo_email).value();
  std::string user = server().service().user_of(token).value();

  std::vector<std::string> env_text{std::string(child_dir) + "=" + data.path().string(),
                                    std::string(child_url) + "=" + url(), std::string(child_token) + "=" + token,
                                    std::string(child_user) + "=" + user};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=KilledDuringARecording.Child";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self, nullptr, nullptr, argv, env.data()), 0);

  bool started = road::eventually([&] { return fs::exists(data.path() / started_marker); }, 15s);
  if (started) std::this_thread::sleep_for(2500ms);  // a few syncs of recording.wav
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(started) << "the child never started recording";
  ASSERT_TRUE(WIFSIGNALED(status));

  // The next start: the same data folder, store key and session.
  fake::App next(clock);
  std::string key_hex;
  for (int i = 0; i < 32; ++i) key_hex += "5a";  // RoadApp's key
  next.fake_keychain().put("tallowmere.vault", "key", key_hex);
  next.fake_keychain().put(road::session_service, "token", token);
  next.fake_keychain().put(road::session_service, "user", user);
  app::Startup steps{
      .data_dir = [&]() -> std::expected<fs::path, std::string> { return data.path(); },
      .service_url = url(),
      .system_mics = [] { return std::unique_ptr<rec::Mics>(std::make_unique<rec::SimulatedMics>()); },
      .tray = [](base::Handle&) -> std::expected<void, std::string> { return {}; },
      .kick = app::visit::kick,
      .check_disk_encryption = [](base::Handle&) {},
      .check_update = [](base::Handle&) {},
  };
  ASSERT_TRUE(app::setup(next, steps));
  EXPECT_TRUE(next.desk()->was_recovered);

  ASSERT_TRUE(road::eventually([&] { return fake::has_event(next.events(), "sent"); }));
  auto up = road::uploads();
  ASSERT_EQ(up.size(), 1u);
  expect_simulated_tone(up[0].body, 1.5);
  ASSERT_TRUE(road::eventually([&] { return next.runtime().running() == 0; }));
  EXPECT_THAT(next.desk()->local_store.all(), IsEmpty());
}

}  // namespace
