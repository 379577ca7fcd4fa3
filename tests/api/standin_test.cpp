// The stand-in itself: the flow the development build goes through against
// it, every endpoint of a visit's life, and a log that never holds a token
// or a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/api.hpp"
#include "support/fake_keychain.hpp"
#include "support/standin.hpp"
#include "support/standin_app.hpp"

namespace {

using api::Body;
using api::Method;
using base::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Takes in the whole file at once. A file that cannot be opened reads as an empty string and not
// as an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in of the test's own, writing its log of requests into `dir`.
standin::Server::Config logging_into(const support::TempDir& dir) {
  // The log lies inside the directory, so the directory has to outlive the server. The tests see
  // to this by declaring it first, as locals are destroyed in reverse order.
  standin::Server::Config config;
  config.log_file = (dir.path() / "requests.log").string();
  config.keep_alive_seconds = 1;
  return config;
}

TEST(Standin, TheDemoFlowAndItsLog) {
  support::TempDir dir;
  standin::Server::Config config = logging_into(dir);
  standin::Server server(config);
  ASSERT_FALSE(server.start());

  // Declared outside the block because the log is searched for it after the client is gone.
  std::string token;
  {
    support::StandinApp client(server.url());
    auto signed_in = client.invoke("sign_in", {{"email", standin::demo_email}, {"password", standin::demo_password}});
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error();
    // Taken while the client is alive; it is the real token of this session, which must not turn
    // up in the log.
    token = client.token().value();
    auto me = client.invoke("me");
    ASSERT_TRUE(me.has_value());
    EXPECT_EQ(*me,
              (Json{{"clinic", standin::demo_clinic}, {"email", standin::demo_email}, {"name", standin::demo_name}}));
    auto session = client.invoke("session");
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ((*session)["signedIn"], true);
  }
  // The log is read only after the server has stopped, so no request is still being written.
  server.stop();

  std::string log = read_all(config.log_file.value());
  std::vector<Json> lines;
  std::istringstream in(log);
  // Each line of the log is one JSON object by itself. A line that does not parse throws and fails
  // the test.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  std::vector<std::string> order;
  for (const Json& line : lines)
    order.push_back(line["method"].get<std::string>() + " " + line["path"].get<std::string>());
  // The three commands together must send exactly these five requests in this order, so one that
  // starts to send more breaks the test.
  EXPECT_THAT(order, ElementsAre("POST /api/auth/sign-in/email", "GET /api/auth/organization/list",
                                 "POST /api/auth/organization/set-active", "GET /api/auth/get-session",
                                 "GET /api/auth/organization/get-full-organization"));
  EXPECT_EQ(lines[0]["body"], R"({"email":"demo@tallowmere.example","password":"***"})");
  EXPECT_EQ(lines[1]["authorization"], "Bearer ***");
  // Searches the raw text and not single fields, so a password or token in any part of a line is
  // found.
  EXPECT_THAT(log, Not(HasSubstr(standin::demo_password)));
  EXPECT_THAT(log, Not(HasSubstr(token)));
}

struct MaskCase {
  std::string path;
  std::string body;
  std::string shown;
};

TEST(Standin, ThePasswordNeverReachesTheLog) {
  // The second to fourth bodies would get past a plain text search: spaces around the colon, the
  // key given twice, and a letter written as an escape. What is shown has no spaces, sorted keys
  // and one password. A body that is not JSON shows only its size: password= has 9 bytes and
  // s3cret 6, which makes 15. A question is shown as sent.
  const MaskCase cases[] = {
      {"/api/auth/sign-in/email", R"({"email":"a","password":"s3cret"})", R"({"email":"a","password":"***"})"},
      {"/api/auth/sign-in/email", R"({ "password" : "s3cret", "email":"a" })", R"({"email":"a","password":"***"})"},
      {"/api/auth/sign-in/email", R"({"password":"s3cret","password":"s3cret2"})", R"({"password":"***"})"},
      {"/api/auth/sign-in/email", R"({"password":"s3\u0063ret"})", R"({"password":"***"})"},
      {"/api/auth/sign-in/email", "password=s3cret", "(15 bytes, not shown)"},
      {"/api/v1/ask", R"({"question":"q"})", R"({"question":"q"})"},
  };
  support::TempDir dir;
  standin::Server::Config config = logging_into(dir);
  standin::Server server(config);
  ASSERT_FALSE(server.start());
  fake::Keychain keychain;
  // The token contains s3cret as well, so the one search at the end also covers the authorization
  // header.
  keychain.put("tallowmere.session", "token", "tok-s3cret-bearer");
  api::Api client(server.url(), keychain);
  for (const MaskCase& c : cases) {
    // Empties the list of requests, so that at(0) below is the request of this case.
    server.clear_log();
    server.script(standin::Fault::reply(200, "{}"));
    // Bytes, so that the body goes out exactly as written here.
    api::Bytes raw(c.body.begin(), c.body.end());
    // Drops the leading slash, since the client puts one between base and path itself.
    ASSERT_TRUE(client.send(Method::Post, c.path.substr(1), Body::bytes(raw)).has_value());
    EXPECT_EQ(server.requests().at(0).body, c.shown) << c.body;
  }
  server.stop();
  std::string log = read_all(config.log_file.value());
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
  EXPECT_THAT(log, Not(HasSubstr("s3\\u0063ret")));
}

class StandinVisitTest : public support::StandinTest {
 protected:
  fake::Keychain keychain;
  api::Api client{url(), keychain};

  void SetUp() override {
    StandinTest::SetUp();
    // Stored after the client was made but before its first request, which is when the token is
    // needed.
    keychain.put("tallowmere.session", "token", *server().service().session_for(standin::demo_email));
  }
  // A failed request is recorded with its code and gives null, so the test runs on; callers have
  // to check what they take out of the result.
  Json post(const std::string& path, Json body) {
    auto reply = client.json(Method::Post, path, Body::json(std::move(body)));
    EXPECT_TRUE(reply.has_value()) << path << ": " << (reply ? "" : api::code(reply.error()));
    return reply.value_or(Json());
  }
  // Every call is a request of its own, and the tests count on the order of readings: after a
  // retry the first gives drafting and the second review. An extra call between them could upset
  // the checks that follow.
  std::string status_of(const std::string& id) {
    return client.get("api/v1/appointments/" + id + "/status").value().value("status", "");
  }
};

TEST_F(StandinVisitTest, AVisitFromCreationToSignature) {
  Json patient = post("api/v1/patients", {{"name", "Unnamed patient"}});
  ASSERT_TRUE(patient["id"].is_string());
  // Only the date is wrong here. The same consent method without a consentAt is accepted in the
  // next test, so the 400 comes from the word yesterday.
  auto refused = client.send(
      Method::Post, "api/v1/appointments",
      Body::json({{"consent", {{"method", "verbal"}}}, {"consentAt", "yesterday"}, {"patientId", patient["id"]}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(api::code(refused.error()), "server_400");
  Json visit = post("api/v1/appointments", {{"consent", {{"method", "written"}}},
                                            {"consentAt", "2024-05-01T10:00:00Z"},
                                            {"patientId", patient["id"]},
                                            {"templateId", "tpl_soap"}});
  std::string id = visit["id"];
  // The time sent as consentAt comes back inside the consent object, under at.
  EXPECT_EQ(visit["consent"], (Json{{"at", "2024-05-01T10:00:00Z"}, {"method", "written"}}));
  EXPECT_EQ(status_of(id), "recording");

  std::string path = "api/v1/appointments/" + id + "/audio";
  ASSERT_TRUE(client.send(Method::Post, path, Body::multipart(api::Bytes(4096, 1), api::Bytes(4096, 2))).has_value());
  // A visit takes one recording. The second is refused even though it comes as plain bytes and not
  // as multipart.
  auto again = client.send(Method::Post, path, Body::bytes(api::Bytes(4096, 3)));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(api::code(again.error()), "server_409");

  EXPECT_EQ(status_of(id), "drafting");
  // Reading the visit after the status said drafting finds the draft finished, with its
  // transcript.
  Json ready = client.get("api/v1/appointments/" + id).value();
  EXPECT_EQ(ready["status"], "review");
  EXPECT_TRUE(ready["transcript"].is_string());
  EXPECT_EQ(ready["hasAudio"], true);

  // The edit comes before the signature, and the signed visit must still hold the edited note.
  ASSERT_TRUE(client.send(Method::Patch, "api/v1/appointments/" + id, Body::json({{"note", "Edited."}})).has_value());
  ASSERT_TRUE(client.send(Method::Post, "api/v1/appointments/" + id + "/sign", Body::none()).has_value());
  Json signed_visit = client.get("api/v1/appointments/" + id).value();
  EXPECT_EQ(signed_visit["status"], "signed");
  EXPECT_EQ(signed_visit["note"], "Edited.");
  EXPECT_TRUE(signed_visit["signedAt"].is_string());

  Json listed = client.get("api/v1/appointments").value();
  // A new visit is added at the end of the list.
  EXPECT_EQ(listed["appointments"].back()["id"], id);
}

TEST_F(StandinVisitTest, AnUnusableRecordingFailsAndARetryMendsIt) {
  Json visit = post("api/v1/appointments", {{"consent", {{"method", "verbal"}}}, {"patientId", "pat_000003"}});
  std::string id = visit["id"];
  // Three bytes are too few for a recording, yet the upload itself succeeds; the failure shows
  // only in the status.
  ASSERT_TRUE(client.send(Method::Post, "api/v1/appointments/" + id + "/audio", Body::bytes(api::Bytes{1, 2, 3})).has_value());
  EXPECT_EQ(status_of(id), "failed");
  // The retry sends no new audio and still leads to review.
  ASSERT_TRUE(client.send(Method::Post, "api/v1/appointments/" + id + "/retry", Body::none()).has_value());
  EXPECT_EQ(status_of(id), "drafting");
  EXPECT_EQ(status_of(id), "review");
}

TEST_F(StandinVisitTest, BodiesTheServiceRefuses) {
  // Each body has one thing wrong: a name that is a number, an unknown patient, consent method or
  // template, a question that is null, and a foreign organization.
  const std::pair<std::string, Json> refused[] = {
      {"api/v1/patients", {{"name", 5}}},
      {"api/v1/appointments", {{"patientId", "pat_404"}, {"consent", {{"method", "verbal"}}}}},
      {"api/v1/appointments", {{"patientId", "pat_000003"}, {"consent", {{"method", "nodded"}}}}},
      {"api/v1/appointments", {{"patientId", "pat_000003"}, {"consent", {{"method", "verbal"}}}, {"templateId", "x"}}},
      {"api/v1/ask", {{"question", nullptr}}},
      {"api/auth/organization/set-active", {{"organizationId", "org_other"}}},
  };
  for (const auto& [path, body] : refused) {
    auto reply = client.send(Method::Post, path, Body::json(body));
    ASSERT_FALSE(reply.has_value()) << path << " " << body.dump();
    // Accepts any 4xx except 401, which the client reports as signed_out and not by its number.
    EXPECT_THAT(api::code(reply.error()), ::testing::StartsWith("server_4"));
  }
}

TEST_F(StandinVisitTest, EveryDataPathNeedsASession) {
  // Undoes what SetUp stored, so the requests go out without a bearer.
  keychain.remove("tallowmere.session", "token");
  for (const char* path : {"api/v1/appointments", "api/v1/patients", "api/v1/templates", "api/v1/ask",
                           "api/v1/appointments/apt_000007", "api/auth/organization/list"}) {
    auto reply = client.get(path);
    ASSERT_FALSE(reply.has_value()) << path;
    EXPECT_EQ(api::code(reply.error()), "signed_out");
  }
  // The session path is the exception: without a session it answers with success and null, not
  // with a 401.
  EXPECT_TRUE(client.get("api/auth/get-session").value().is_null());
}

TEST_F(StandinVisitTest, SeededListsAreLarge) {
  server().service().seed(200, 500);
  // Seeding adds to what is there: 200 patients to 3 and, below, 500 visits to 2.
  EXPECT_EQ(client.get("api/v1/patients").value()["patients"].size(), 203u);
  EXPECT_EQ(client.get("api/v1/appointments").value()["appointments"].size(), 502u);
}

}  // namespace
