// Three journeys off the smooth road, each from a fresh computer: a video
// visit with both sides heard, a recording cut off by a crash and recovered at
// the next start, and a visit finished while the service is down and sent once
// it is back. Each checks what the clinician sees, what the stand-in received
// (what was asked in which order, and what the recordings hold, decoded by
// sox) and that nothing was lost or left behind.
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "e2e/journey.hpp"
#include "settings.hpp"
#include "support/processes.hpp"
#include "support/text_files.hpp"
#include "support/virtual_mic.hpp"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

constexpr const char* keeps_trying =
    "Your recording is saved on this computer. Tallowmere keeps trying to send it, or press Send again.";
constexpr const char* recovered_words =
    "Tallowmere closed during your last visit, but the recording was saved. Sending it now.";
constexpr const char* saved_and_sent_words =
    "Tallowmere closed during your last visit, but the recording was saved and sent. Here's the note.";

// One tone for the clinician's microphone, one for the call the computer
// plays: far enough apart that neither shows in the other's band.
constexpr int mic_tone_hz = 440;
constexpr int call_tone_hz = 660;
constexpr int recording_rate = 16000;
constexpr auto tone_length = 120s;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The computer's own output, which a video visit records as the patient's
// side: the speaker sink of with-services.sh made the default (a virtual
// microphone's null sink may have taken its place), fed a tone on request.
class ComputerOutput {
 public:
  ComputerOutput() {
    before_ = trimmed(support::run({"pactl", "get-default-sink"}).out);
    support::run({"pactl", "set-default-sink", "speaker"});
  }
  ~ComputerOutput() {
    support::end_child(player_);
    if (!before_.empty()) support::run({"pactl", "set-default-sink", before_});
  }
  ComputerOutput(const ComputerOutput&) = delete;
  ComputerOutput& operator=(const ComputerOutput&) = delete;

  bool play(const fs::path& wav) {
    player_ = support::play_on("speaker", wav);
    return player_ > 0;
  }

 private:
  std::string before_;
  pid_t player_ = -1;
};

// A recording as sox decodes it: its length and how loud each tone is in it.
struct Heard {
  double seconds = 0;
  double mic_tone = 0;
  double call_tone = 0;
};

// Goertzel: the power of one frequency over the whole recording.
double power_at(const std::vector<std::int16_t>& samples, double hz) {
  if (samples.empty()) return 0;
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / recording_rate);
  double s1 = 0, s2 = 0;
  for (std::int16_t sample : samples) {
    double s0 = sample / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(samples.size());
}

std::optional<Heard> listen(const std::string& wav, const fs::path& dir, const std::string& name) {
  const fs::path in = dir / (name + ".wav"), out = dir / (name + ".raw");
  support::write_text(in, wav);
  if (support::run({"sox", in.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r",
                    std::to_string(recording_rate), out.string()})
          .code != 0)
    return std::nullopt;
  const std::string raw = support::read_text(out);
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return Heard{static_cast<double>(samples.size()) / recording_rate, power_at(samples, mic_tone_hz),
               power_at(samples, call_tone_hz)};
}

// "1:07" (or "1:02:03") in seconds.
int seconds_of(const std::string& clock) {
  int total = 0, part = 0;
  for (char c : clock) {
    if (c == ':') {
      total = total * 60 + part;
      part = 0;
    } else if (c >= '0' && c <= '9') {
      part = part * 10 + (c - '0');
    }
  }
  return total * 60 + part;
}

std::string js(const std::string& text) { return Json(text).dump(); }

class HardRoad : public e2e::Journey {
 protected:
  void SetUp() override {
    if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the private PulseAudio of with-services.sh --pulse";
    e2e::Journey::SetUp();
  }

  void TearDown() override {
    if (!IsSkipped()) expect_log_masked();
    output_.reset();
    e2e::Journey::TearDown();
  }

  // A tone on the virtual microphone, for as long as any journey records.
  void tone_on_mic() {
    ASSERT_TRUE(mic().ok()) << "the virtual microphone could not be made";
    const fs::path wav = dir() / "mic-tone.wav";
    ASSERT_TRUE(support::make_tone(wav, tone_length, mic_tone_hz));
    ASSERT_TRUE(mic().play(wav));
  }

  void tone_on_output() {
    output_ = std::make_unique<ComputerOutput>();
    const fs::path wav = dir() / "call-tone.wav";
    ASSERT_TRUE(support::make_tone(wav, tone_length, call_tone_hz));
    ASSERT_TRUE(output_->play(wav));
  }

  // Signs in, passes the welcome, and starts a visit for a new patient.
  void start_visit(const std::string& patient, bool video) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(pass_welcome());
    if (video) {
      ASSERT_TRUE(click("#modeVideo"));
      ASSERT_TRUE(wait_until("document.getElementById('modeVideo').getAttribute('aria-checked') === 'true'"));
    }
    ASSERT_TRUE(type("#patientName", patient));
    ASSERT_TRUE(wait_until("document.getElementById('patientName').value === " + js(patient)));
    ASSERT_NO_FATAL_FAILURE(start_recording());
    EXPECT_TRUE(wait_until("document.querySelector('#app h2:not(.caption)')?.textContent === " + js(patient)))
        << "the recording view is not headed with the patient's name: " << text("#app h2:not(.caption)");
    EXPECT_EQ(text("#app .dot + b"), video ? "Recording the video visit" : "Recording");
  }

  // Waits until the recording view's clock shows at least `seconds`; what it shows then.
  int record_for(int seconds) {
    EXPECT_TRUE(wait_until("(([m, s]) => m * 60 + s)(document.querySelector('#app .timer').textContent.split(':')"
                           ".map(Number)) >= " +
                           std::to_string(seconds)));
    return seconds_of(text("#app .timer"));
  }

  // Whether a bar of the meter `id` stands well above the floor of 4%.
  static std::string meter_moves(const std::string& id) {
    return "[...document.querySelectorAll('#app #" + id + " i')].some((bar) => parseInt(bar.style.height) >= 20)";
  }

  // The requests for the clinic's data (under /api/v1), in the order they came.
  std::vector<standin::Logged> data_requests() const {
    std::vector<standin::Logged> out;
    for (auto& seen : received())
      if (seen.path.starts_with("/api/v1/")) out.push_back(std::move(seen));
    return out;
  }

  int count(const std::string& method, const std::string& path) const {
    int n = 0;
    for (const auto& seen : data_requests()) n += seen.method == method && seen.path == path;
    return n;
  }

  // The audio uploads of one visit, refused ones included, in order.
  std::vector<standin::Logged> uploads_of(const std::string& id) const {
    std::vector<standin::Logged> out;
    for (auto& seen : data_requests())
      if (seen.method == "POST" && seen.path == "/api/v1/appointments/" + id + "/audio") out.push_back(std::move(seen));
    return out;
  }

  // What the stand-in answers the demo clinician for GET `path`, asked of it
  // directly rather than through the application.
  Json ask_standin(const std::string& path) {
    auto token = standin().service().session_for(standin::demo_email);
    if (!token) return nullptr;
    standin::Request asked;
    asked.method = "GET";
    asked.path = path;
    asked.bearer = *token;
    return Json::parse(standin().service().handle(asked).body, nullptr, false);
  }

  // The id of the newest visit of the demo clinic; empty when there is none.
  std::string newest_visit() {
    Json list = ask_standin("/api/v1/appointments");
    if (!list.is_object() || !list["appointments"].is_array() || list["appointments"].empty()) return {};
    return list["appointments"].back()["id"];
  }

  // The visit the recording made on the stand-in when it started.
  std::string created_visit() {
    e2e::eventually([&] { return count("POST", "/api/v1/appointments") > 0; });
    return count("POST", "/api/v1/appointments") > 0 ? newest_visit() : std::string();
  }

  Json status_on_standin(const std::string& id) {
    return ask_standin("/api/v1/appointments/" + id + "/status").value("status", Json());
  }

  // The visit folders on this computer: none once every visit was sent.
  std::vector<std::string> visits_kept() const {
    std::vector<std::string> kept;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home() / ".local/share" / settings::app_id / "visits", ec))
      if (entry.is_directory()) kept.push_back(entry.path().filename().string());
    return kept;
  }

  // The visit reached the service whole: made there once, its last upload
  // holding the microphone's tone for at least `seconds`, and nothing of it
  // left on this computer.
  void expect_delivered(const std::string& id, double seconds) {
    EXPECT_EQ(count("POST", "/api/v1/appointments"), 1);
    auto uploads = uploads_of(id);
    ASSERT_FALSE(uploads.empty()) << "no upload";
    auto heard = listen(uploads.back().body, dir(), "delivered");
    ASSERT_TRUE(heard) << "sox could not read the recording";
    EXPECT_GE(heard->seconds, seconds) << "part of the visit was lost";
    EXPECT_GT(heard->mic_tone, 20 * heard->call_tone) << "the recording does not hold the microphone";
    EXPECT_EQ(status_on_standin(id), "review");
    EXPECT_EQ(visits_kept(), std::vector<std::string>{});
  }

 private:
  std::unique_ptr<ComputerOutput> output_;
};

TEST_F(HardRoad, AVideoVisitHearsBothSidesAndSendsTwoTracks) {
  ASSERT_NO_FATAL_FAILURE(tone_on_mic());
  ASSERT_NO_FATAL_FAILURE(tone_on_output());
  ASSERT_NO_FATAL_FAILURE(start_visit("Ines Duarte", true));
  EXPECT_EQ(script("return [...document.querySelectorAll('#app .meters h3')].map((e) => e.textContent)"),
            Json({"You", "Patient"}));
  EXPECT_TRUE(wait_until(meter_moves("you") + " && " + meter_moves("patient"))) << "the two meters stood still";
  const int recorded = record_for(3);
  shot("recording");
  ASSERT_TRUE(click("#stop"));

  ASSERT_TRUE(wait_for_view("note", 60s)) << "the note never opened: " << view() << ": " << text();
  EXPECT_EQ(text("#app h2:not(.caption)"), "Ines Duarte");
  EXPECT_TRUE(wait_until("document.getElementById('note').value.startsWith('Subjective')"));

  // The stand-in: the new patient, the visit, then one upload of two tracks.
  const std::string id = newest_visit();
  ASSERT_FALSE(id.empty());
  std::vector<std::string> posts;
  std::vector<Json> bodies;
  for (const auto& seen : data_requests()) {
    if (seen.method != "POST") continue;
    posts.push_back(seen.path);
    bodies.push_back(Json::parse(seen.body, nullptr, false));
  }
  ASSERT_EQ(posts, (std::vector<std::string>{"/api/v1/patients", "/api/v1/appointments",
                                             "/api/v1/appointments/" + id + "/audio"}));
  EXPECT_EQ(bodies[0], Json({{"name", "Ines Duarte"}}));
  EXPECT_EQ(bodies[1].value("consent", Json()).value("method", ""), "verbal") << bodies[1].dump();
  EXPECT_EQ(bodies[1].value("patientId", ""), ask_standin("/api/v1/patients")["patients"].back()["id"]);
  auto uploads = uploads_of(id);
  ASSERT_EQ(uploads.size(), 1u);
  ASSERT_EQ(uploads[0].parts.size(), 2u) << "not two tracks";
  EXPECT_EQ(uploads[0].parts[0].name, "mic");
  EXPECT_EQ(uploads[0].parts[1].name, "call");

  // Each track holds its own side, for as long as the clock ran: the
  // microphone's tone on the clinician's, the computer's output on the patient's.
  auto mic = listen(uploads[0].parts[0].data, dir(), "mic");
  auto call = listen(uploads[0].parts[1].data, dir(), "call");
  ASSERT_TRUE(mic && call) << "sox could not read the tracks";
  EXPECT_GE(mic->seconds, recorded - 0.5);
  EXPECT_GE(call->seconds, recorded - 0.5);
  EXPECT_GT(mic->mic_tone, 20 * mic->call_tone) << "the microphone's track does not hold the microphone";
  EXPECT_GT(call->call_tone, 20 * call->mic_tone) << "the call's track does not hold the computer's output";
  EXPECT_EQ(visits_kept(), std::vector<std::string>{});
}

TEST_F(HardRoad, ARecordingCutOffByACrashIsRecoveredAndSentAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(tone_on_mic());
  ASSERT_NO_FATAL_FAILURE(start_visit("Theo Brandt", false));
  const std::string id = created_visit();
  ASSERT_FALSE(id.empty()) << "the visit was never made on the stand-in";
  const int recorded = record_for(4);

  const pid_t app = app_pid();
  ASSERT_GT(app, 0);
  ASSERT_EQ(kill(app, SIGKILL), 0);
  ASSERT_TRUE(e2e::eventually([&] { return app_pid() != app; })) << "the application outlived SIGKILL";
  stop_app();
  ASSERT_EQ(visits_kept().size(), 1u) << "the cut-off recording left nothing on this computer";

  // A slow network holds the upload, so the page shows what it does while
  // the recovered visit is on its way.
  standin().script(standin::Fault::pass().after(10s).on("POST", "/api/v1/appointments/" + id + "/audio"));
  ASSERT_TRUE(start_app());
  ASSERT_TRUE(wait_for_text(recovered_words)) << "no recovery notice: " << text();
  EXPECT_EQ(current_step(), "Sending");
  shot("recovered");

  ASSERT_TRUE(wait_for_view("note", 60s)) << "the note never opened: " << view() << ": " << text();
  EXPECT_TRUE(wait_for_text(saved_and_sent_words)) << "the note opened without the saved-and-sent words";
  EXPECT_EQ(text("#app h2:not(.caption)"), "Theo Brandt");

  // Sent once, to the visit made when the recording started, holding what
  // was recorded up to the last sync before the crash (one every second).
  EXPECT_EQ(uploads_of(id).size(), 1u);
  expect_delivered(id, recorded - 1.5);
}

TEST_F(HardRoad, AVisitFinishedWhileTheServiceIsDownIsSentWhenItIsBack) {
  ASSERT_NO_FATAL_FAILURE(tone_on_mic());
  ASSERT_NO_FATAL_FAILURE(start_visit("Aiko Tanaka", false));
  const std::string id = created_visit();
  ASSERT_FALSE(id.empty()) << "the visit was never made on the stand-in";
  const int recorded = record_for(3);

  // Down: every request refused, with a body no page may show.
  standin().script(standin::Fault::reply(503, R"({"message":"Service Unavailable for Aiko Tanaka"})").repeated(-1));
  ASSERT_TRUE(click("#stop"));
  // The core's sender takes the visit up again at once and the page shows
  // "Sending" while it tries, so the unsent view is read whole in one look.
  const std::string unsent =
      "document.querySelector('#app h2:not(.caption)')?.textContent === 'Not sent yet' && "
      "document.querySelector('#app p.muted')?.textContent === " + js(keeps_trying) + " && "
      "[...document.querySelectorAll('#app .item .name')].some((e) => e.textContent === 'Aiko Tanaka') && "
      "document.getElementById('retryUpload') !== null";
  ASSERT_TRUE(wait_until(unsent, 60s)) << "no unsent view with the keeps-trying words: " << view() << ": " << text();
  shot("unsent");
  EXPECT_FALSE(wait_for_text("Service Unavailable", 1s)) << "the service's error body reached the page";
  EXPECT_FALSE(uploads_of(id).empty()) << "nothing was tried while the service was down";

  // Back: the core's own sender sends it, with no click.
  standin().clear_faults();
  ASSERT_TRUE(wait_for_view("note", 60s)) << "the note never opened: " << view() << ": " << text();
  EXPECT_EQ(text("#app h2:not(.caption)"), "Aiko Tanaka");

  // Nothing lost: the recording sent is as long as the clock showed.
  expect_delivered(id, recorded);
}

}  // namespace
