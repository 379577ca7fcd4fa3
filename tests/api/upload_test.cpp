// Uploading a visit's audio to the stand-in over real sockets, on a clock
// that only records its waits: the attempts and their waits, the fallback
// from the multipart body, and the 409 rule.
#include "api/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/desk/sending.hpp"
#include "road/road_app.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_keychain.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Act = standin::Fault::Act;
using road::bytes_of;
using road::uploads;

const api::Bytes mixed = bytes_of("RIFF-mixed-recording");
// The tracks differ in length, 14 bytes for mic and 22 for call, so parts sent in the wrong order
// fail the size checks.
const api::SideTracks sides{bytes_of("RIFF-mic-track"), bytes_of("RIFF-call-track-longer")};

constexpr const char* octets = "application/octet-stream";
constexpr const char* multipart = "multipart/form-data";

class UploadTest : public support::StandinTest {
 protected:
  void SetUp() override { fresh(); }

  // A new session, a new appointment still "recording", no faults, an empty log and a new clock.
  void fresh() {
    StandinTest::SetUp();
    clock = std::make_unique<fake::Clock>(true);
    // Stored before create_visit, which is handed the service and so finds the session in place.
    keychain.put(road::session_service, "token", server().service().session_for(standin::demo_email).value());
    store::Meta meta = store::default_meta();
    appointment = app::visit::create_visit(service, meta).value();
    paths = api::UploadPaths::of(appointment).value();
    // UploadPaths has no leading slash, while the scripted faults and the request log match on
    // paths that start with one.
    audio_path = "/" + paths.audio;
    // Cleared last, so that requests made while setting up do not count as part of an upload.
    server().clear_log();
  }

  // The mixed recording is passed even when the side tracks are, because it is the body the upload
  // falls back to.
  api::Result<void> upload(bool with_sides) {
    return api::upload(service, *clock, paths, mixed, with_sides ? std::optional(sides) : std::nullopt);
  }
  // Carries the current audio_path, which changes with each fresh(), so a fault must be built
  // after that call. `times` is how many attempts it answers.
  standin::Fault on_audio(int status, int times = 1) {
    return {.method = "POST", .path = audio_path, .status = status, .body = "{}", .times = times};
  }
  // The content type of each upload, in order ("multipart/form-data" without its boundary).
  static std::vector<std::string> kinds() {
    std::vector<std::string> found;
    for (auto& u : uploads()) {
      // A missing header counts as "". Without a ';' find gives npos, and substr then keeps the
      // whole type.
      std::string type = u.content_type.value_or("");
      found.push_back(type.substr(0, type.find(';')));
    }
    return found;
  }
  std::vector<base::Duration> waits() const { return clock->sleeps(); }

  fake::Keychain keychain;
  // Built once, after the keychain it uses, and kept across fresh(); only the token, the
  // appointment and the clock are renewed.
  api::Api service{url(), keychain};
  std::unique_ptr<fake::Clock> clock;
  std::string appointment;
  api::UploadPaths paths;
  std::string audio_path;
};

TEST(UploadPaths, AreMadeOnlyFromSafeIds) {
  auto made = api::UploadPaths::of("apt_12-x");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->audio, "api/v1/appointments/apt_12-x/audio");
  EXPECT_EQ(made->status, "api/v1/appointments/apt_12-x/status");
  // The last id needs its explicit length: built from the bare literal, the string would end at
  // the zero byte and become the acceptable "a".
  for (const std::string& bad : std::vector<std::string>{"", "a/b", "../account/delete", "a?b=c",
                                                         std::string(65, 'a'), std::string("a\0b", 3)})
    EXPECT_EQ(api::UploadPaths::of(bad).error(), "bad_id") << bad;
}

TEST_F(UploadTest, TheMixedRecordingGoesAsOneByteBody) {
  ASSERT_TRUE(upload(false));
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content_type, octets);
  EXPECT_EQ(sent[0].body, "RIFF-mixed-recording");
  EXPECT_TRUE(waits().empty());
}

TEST_F(UploadTest, BothSideTracksGoAsOneMultipartBodyMicThenCall) {
  ASSERT_TRUE(upload(true));
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(kinds(), ElementsAre(multipart));
  ASSERT_EQ(sent[0].parts.size(), 2u);
  EXPECT_EQ(sent[0].parts[0].name, "mic");
  EXPECT_EQ(sent[0].parts[0].filename, "mic.wav");
  EXPECT_EQ(sent[0].parts[0].content_type, "audio/wav");
  EXPECT_EQ(sent[0].parts[0].size, sides.mic.size());
  EXPECT_EQ(sent[0].parts[1].name, "call");
  EXPECT_EQ(sent[0].parts[1].filename, "call.wav");
  EXPECT_EQ(sent[0].parts[1].size, sides.call.size());
}

// At most three attempts, with 4 s after the first failure and 8 s after the second, and no wait
// after the last. So in each case attempts is one more than the number of waits: {4s, 8s} goes
// with 3, {} with 1.
TEST_F(UploadTest, AttemptsAndTheirWaits) {
  struct Case {
    const char* what;
    std::vector<standin::Fault> faults;
    std::optional<std::string> code;  // none: success
    std::vector<base::Duration> waits;
    std::size_t attempts;
  };
  // Built per case: the path names this case's appointment.
  auto cases = [&] {
    return std::vector<Case>{
        {"500 three times", {on_audio(500, 3)}, "server_500", {4s, 8s}, 3},
        {"twice passing, then through", {on_audio(503), on_audio(429)}, std::nullopt, {4s, 8s}, 3},
        {"once 502, then through", {on_audio(502)}, std::nullopt, {4s}, 2},
        {"a refusal is final", {on_audio(404)}, "server_404", {}, 1},
        {"a 422 is final", {on_audio(422)}, "server_422", {}, 1},
        {"401 ends the upload", {on_audio(401)}, "signed_out", {}, 1},
    };
  };
  // The list built here serves only for its size; the one used is built after fresh(), when
  // audio_path is right.
  for (std::size_t i = 0; i < cases().size(); ++i) {
    fresh();
    const Case c = cases()[i];
    for (const auto& f : c.faults) server().script(f);
    auto done = upload(false);
    // Folds both outcomes into one optional, empty on success, to compare with Case::code.
    EXPECT_EQ(done ? std::optional<std::string>() : std::optional(api::code(done.error())), c.code) << c.what;
    EXPECT_EQ(waits(), c.waits) << c.what;
    EXPECT_EQ(uploads().size(), c.attempts) << c.what;
  }
}

TEST_F(UploadTest, NoConnectionIsRetriedLikeAServerFailure) {
  // With -1 the drop does not run out, so the third attempt fails too and its error is the one
  // returned.
  server().script({.method = "POST", .path = audio_path, .act = Act::drop, .times = -1});
  auto done = upload(false);
  ASSERT_FALSE(done);
  EXPECT_EQ(api::code(done.error()), "offline");
  EXPECT_EQ(waits(), (std::vector<base::Duration>{4s, 8s}));
}

TEST_F(UploadTest, ARefusedMultipartBodyFallsBackToTheMixedRecordingWithItsOwnAttempts) {
  for (int status : {400, 413, 415}) {
    fresh();
    server().script(on_audio(status));
    server().script(on_audio(500, 2));
    ASSERT_TRUE(upload(true)) << status;
    // Four requests but two waits. The refused multipart body is followed at once by the mixed
    // one, which then has three attempts of its own: 500, 4 s, 500, 8 s, success.
    EXPECT_THAT(kinds(), ElementsAre(multipart, octets, octets, octets)) << status;
    EXPECT_EQ(waits(), (std::vector<base::Duration>{4s, 8s})) << status;
    EXPECT_EQ(uploads().back().body, "RIFF-mixed-recording");
  }
}

// A 500 is retried with the same body. Running out of attempts does not switch to the mixed
// recording; only the statuses in the test above do that.
TEST_F(UploadTest, AMultipartBodyFailingOtherwiseHasNoFallback) {
  server().script(on_audio(500, 3));
  auto done = upload(true);
  ASSERT_FALSE(done);
  EXPECT_EQ(api::code(done.error()), "server_500");
  EXPECT_THAT(kinds(), ElementsAre(multipart, multipart, multipart));
  EXPECT_EQ(waits(), (std::vector<base::Duration>{4s, 8s}));
}

TEST_F(UploadTest, A409IsSettledByTheVisitsStatus) {
  // Audio already there: the service answers 409 and no longer shows "recording".
  ASSERT_TRUE(upload(false));
  server().clear_log();
  ASSERT_TRUE(upload(false));
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(road::requests_to("/" + paths.status, "GET").size(), 1u);

  // A 409 while the service still shows "recording" is not a delivery.
  fresh();
  server().script(on_audio(409));
  auto done = upload(false);
  ASSERT_FALSE(done);
  EXPECT_EQ(api::code(done.error()), "server_409");
  EXPECT_EQ(uploads().size(), 1u);
}

// The 500 costs one 4 s wait. The 409 is then settled by the status, still "recording", so neither
// the 8 s wait nor a third attempt follows.
TEST_F(UploadTest, A409OnTheSecondAttemptEndsTheAttempts) {
  server().script(on_audio(500));
  server().script(on_audio(409));
  auto done = upload(false);
  ASSERT_FALSE(done);
  EXPECT_EQ(api::code(done.error()), "server_409");
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_EQ(waits(), (std::vector<base::Duration>{4s}));
}

// When the status request itself fails, its error replaces the 409, giving "server_503". When it
// answers without a usable status string, the 409 stands.
TEST_F(UploadTest, TheStatusRequestDecidesWithItsOwnFailureOrShape) {
  struct Case {
    const char* what;
    standin::Fault status_reply;
    const char* code;
  };
  // The bound must match the number of entries in `all`, which is built inside the loop because
  // its paths change with each fresh().
  for (int i = 0; i < 4; ++i) {
    fresh();
    std::string status_path = "/" + paths.status;
    const Case all[] = {
        {"status request fails", {.method = "GET", .path = status_path, .status = 503}, "server_503"},
        {"status missing", {.method = "GET", .path = status_path, .body = "{}"}, "server_409"},
        {"status not a string", {.method = "GET", .path = status_path, .body = R"({"status":1})"}, "server_409"},
        {"reply not JSON", {.method = "GET", .path = status_path, .body = "ok", .content_type = "text/plain"},
         "server_409"},
    };
    server().script(on_audio(409));
    // The two faults do not compete: one answers the POST to the audio path, the other the GET to
    // the status path.
    server().script(all[i].status_reply);
    auto done = upload(false);
    ASSERT_FALSE(done) << all[i].what;
    EXPECT_EQ(api::code(done.error()), all[i].code) << all[i].what;
    EXPECT_EQ(uploads().size(), 1u) << all[i].what;
  }
}

}  // namespace
