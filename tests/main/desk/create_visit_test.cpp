// Creating a visit on the service, against the stand-in over real sockets:
// the exact bodies, the consent-time rule and its resend, what a failure
// leaves in the record, and ids from the service that never reach a path.
#include "main/desk/sending.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/service.hpp"
#include "road/road_app.hpp"
#include "support/fake_keychain.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using road::requests_to;
using Act = standin::Fault::Act;
using Clock = std::chrono::system_clock;

constexpr std::uint64_t consent_at = 1'700'000'000;  // 2023-11-14T22:13:20Z

Clock::time_point at(std::uint64_t unix_seconds) { return Clock::time_point(std::chrono::seconds(unix_seconds)); }

class CreateVisitTest : public support::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    std::string token = server().service().session_for(standin::demo_email).value();
    keychain.put(road::session_service, "token", token);
  }

  // A patient of the demo clinic, made directly on the stand-in.
  std::string existing_patient() {
    // This goes over HTTP like any other request, so the log is cleared afterwards; otherwise
    // tests expecting no POST to the patients path would find this one.
    auto made = service.json(api::Method::Post, "api/v1/patients", api::Body::json(json{{"name", "Ada Park"}}));
    server().clear_log();
    return made.value().at("id").get<std::string>();
  }
  // Has no appointment id, so create_visit has at least the appointment to make; without a patient
  // id it has to make the patient too.
  store::Meta record(std::optional<std::string> patient = std::nullopt) {
    store::Meta meta;
    meta.patient_id = std::move(patient);
    meta.patient_name = "Ada Park";
    meta.consent = "written";
    meta.consent_at = consent_at;
    meta.mode = "person";
    return meta;
  }
  // Keeps the order of requests_to, which the resend test relies on to tell the first attempt from
  // the second.
  static std::vector<std::string> bodies(const std::string& path) {
    std::vector<std::string> found;
    for (auto& r : requests_to(path, "POST")) found.push_back(r.body);
    return found;
  }

  // Declared before service, which is constructed from it. The token is added only in SetUp, after
  // both exist.
  fake::Keychain keychain;
  api::Api service{url(), keychain};
};

TEST(ConsentTime, IsUtcIso8601WithAtLeastFourYearDigits) {
  struct Case {
    std::uint64_t unix_seconds;
    const char* text;
  };
  // 2000 has a 29 February and 2100 has not: one second after 2100-02-28T23:59:59Z is already 1
  // March. The last row shows that the year grows to five digits instead of being cut to four.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {consent_at, "2023-11-14T22:13:20Z"},
      {4'107'542'399, "2100-02-28T23:59:59Z"},
      {4'107'542'400, "2100-03-01T00:00:00Z"},
      {253'402'300'800, "10000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(api::consent_time(c.unix_seconds), c.text) << c.unix_seconds;
}

TEST_F(CreateVisitTest, ARecordWithoutPatientCreatesUnnamedPatientThenTheAppointment) {
  store::Meta meta = record();
  meta.patient_name.reset();
  meta.template_id = "tpl_soap";
  // Thirty seconds is too recent for consentAt, which is why the exact body below has no such key.
  auto made = app::visit::create_visit(service, meta, at(consent_at + 30));
  ASSERT_TRUE(made) << made.error();

  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/v1/patients");
  EXPECT_EQ(seen[0].body, R"({"name":"Unnamed patient"})");
  EXPECT_EQ(seen[1].path, "/api/v1/appointments");
  EXPECT_EQ(seen[1].body, R"({"consent":{"method":"written"},"patientId":")" + *meta.patient_id +
                              R"(","templateId":"tpl_soap"})");
  // The id is both returned and written into the caller's record; a later call depends on the
  // latter.
  EXPECT_EQ(meta.appointment_id, *made);
}

TEST_F(CreateVisitTest, AKnownPatientOrAKnownAppointmentSendsOnlyWhatIsMissing) {
  std::string patient = existing_patient();
  store::Meta meta = record(patient);
  auto made = app::visit::create_visit(service, meta, at(consent_at));
  ASSERT_TRUE(made) << made.error();
  EXPECT_THAT(bodies("/api/v1/patients"), ::testing::IsEmpty());
  EXPECT_THAT(bodies("/api/v1/appointments"),
              ::testing::ElementsAre(R"({"consent":{"method":"written"},"patientId":")" + patient + "\"}"));

  server().clear_log();
  // The first call left its appointment id in meta, so this one answers from the record without
  // any request.
  auto again = app::visit::create_visit(service, meta, at(consent_at));
  EXPECT_EQ(again, made);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(CreateVisitTest, ConsentTimeGoesOnlyWithAConsentAtLeast61SecondsOld) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> consent;
    std::uint64_t now;
    bool sent;
  };
  // The limit lies between 60 and 61 seconds. The future row matters because an unsigned age would
  // wrap: 500 seconds before the consent would come out as a huge number and pass for old.
  const Case cases[] = {
      {"61 s old", consent_at, consent_at + 61, true},
      {"an hour old", consent_at, consent_at + 3600, true},
      {"60 s old", consent_at, consent_at + 60, false},
      {"just given", consent_at, consent_at, false},
      {"in the future", consent_at, consent_at - 500, false},
      {"unknown", std::nullopt, consent_at + 3600, false},
  };
  std::string patient = existing_patient();
  for (const Case& c : cases) {
    // Cleared for each row, so that the count of one appointment below covers this row alone.
    server().clear_log();
    store::Meta meta = record(patient);
    meta.consent_at = c.consent;
    ASSERT_TRUE(app::visit::create_visit(service, meta, at(c.now))) << c.what;
    auto sent = bodies("/api/v1/appointments");
    ASSERT_EQ(sent.size(), 1u) << c.what;
    json body = json::parse(sent[0]);
    EXPECT_EQ(body.contains("consentAt"), c.sent) << c.what;
    if (c.sent) {
      EXPECT_EQ(body["consentAt"], "2023-11-14T22:13:20Z") << c.what;
    }
  }
}

TEST_F(CreateVisitTest, A400ToTheConsentTimeIsSentOnceMoreWithoutIt) {
  std::string patient = existing_patient();
  server().script({.method = "POST", .path = "/api/v1/appointments", .status = 400, .body = R"({"error":"x"})"});
  store::Meta meta = record(patient);
  // 61 seconds is the youngest age that sends consentAt, so the scripted 400 meets a body that
  // contains it. The fault answers one request, and the second attempt gets through.
  auto made = app::visit::create_visit(service, meta, at(consent_at + 61));
  ASSERT_TRUE(made) << made.error();

  auto sent = bodies("/api/v1/appointments");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(json::parse(sent[0]).contains("consentAt"));
  // The resend is the same body with only consentAt gone: the consent method and the patient stay.
  EXPECT_EQ(sent[1], R"({"consent":{"method":"written"},"patientId":")" + patient + "\"}");
  EXPECT_EQ(meta.appointment_id, *made);
}

TEST_F(CreateVisitTest, FailuresGiveTheirCodeAndKeepWhatWasMade) {
  struct Case {
    const char* what;
    standin::Fault fault;
    bool patient_known;   // the record starts with a patient id
    bool consent_old;     // consentAt goes with the appointment
    const char* code;
    bool keeps_patient;   // the record holds a patient id afterwards
    std::size_t appointment_requests;
  };
  // A reply that arrives but cannot be used, with no id, a numeric id or no JSON, counts as
  // server_500. An id with slashes or 65 characters is a string but still refused, as bad_id. The
  // 422 row sends consentAt and yet expects one request, since only a 400 leads to a resend.
  const Case cases[] = {
      {"patient refused", {.path = "/api/v1/patients", .status = 503}, false, false, "server_503", false, 0},
      {"patient offline", {.path = "/api/v1/patients", .act = Act::drop, .times = -1}, false, false, "offline", false, 0},
      {"patient reply without id", {.path = "/api/v1/patients", .body = R"({"name":"x"})"}, false, false,
       "server_500", false, 0},
      {"patient id not a string", {.path = "/api/v1/patients", .body = R"({"id":7})"}, false, false, "server_500",
       false, 0},
      {"422 to the consent time is final", {.path = "/api/v1/appointments", .status = 422}, true, true,
       "server_422", true, 1},
      {"appointment refused", {.path = "/api/v1/appointments", .status = 500}, false, false, "server_500", true, 1},
      {"appointment reply not JSON", {.path = "/api/v1/appointments", .body = "<html>", .content_type = "text/html"},
       false, false, "server_500", true, 1},
      {"appointment id that would change the path", {.path = "/api/v1/appointments", .body = R"({"id":"a/../../x"})"},
       false, false, "bad_id", true, 1},
      {"appointment id too long", {.path = "/api/v1/appointments", .body = json{{"id", std::string(65, 'a')}}.dump()},
       false, false, "bad_id", true, 1},
  };
  std::string patient = existing_patient();
  for (const Case& c : cases) {
    server().reset();
    // A new session follows each reset, so no row depends on a token from before it.
    std::string token = server().service().session_for(standin::demo_email).value();
    keychain.put(road::session_service, "token", token);
    if (c.patient_known) patient = existing_patient();
    // Scripted after existing_patient, whose own POST would otherwise meet a fault set on the
    // patients path.
    server().script(c.fault);

    store::Meta meta = record(c.patient_known ? std::optional(patient) : std::nullopt);
    // 100 seconds is past the 61-second limit and 0 is not, so this offset alone decides whether
    // consentAt is sent.
    auto made = app::visit::create_visit(service, meta, at(consent_at + (c.consent_old ? 100 : 0)));
    ASSERT_FALSE(made) << c.what;
    EXPECT_EQ(made.error(), c.code) << c.what;
    // A patient that was made stays in the record even though the call failed; this is what spares
    // the service a duplicate on the next try.
    EXPECT_EQ(meta.patient_id.has_value(), c.keeps_patient) << c.what;
    EXPECT_FALSE(meta.appointment_id) << c.what;
    EXPECT_EQ(bodies("/api/v1/appointments").size(), c.appointment_requests) << c.what;
  }
}

TEST_F(CreateVisitTest, AfterAFailedAppointmentTheNextCallSendsOnlyTheAppointment) {
  server().script({.path = "/api/v1/appointments", .status = 503});
  store::Meta meta = record();
  ASSERT_FALSE(app::visit::create_visit(service, meta, at(consent_at)));
  ASSERT_TRUE(meta.patient_id);

  server().clear_log();
  // Same record, same time: the only difference from the failed call is the patient id it left
  // behind.
  auto made = app::visit::create_visit(service, meta, at(consent_at));
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(bodies("/api/v1/patients").empty());
  EXPECT_EQ(bodies("/api/v1/appointments").size(), 1u);
}

}  // namespace
