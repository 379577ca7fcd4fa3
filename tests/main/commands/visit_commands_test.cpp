// visit, status, save_note, sign_note, retry and the ask commands, against
// the stand-in: ids checked before anything is sent, replies passed through,
// failures as codes, and the one event sign_note pushes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/standin.hpp"
#include "support/standin_app.hpp"

namespace {

using base::Json;
using fake::Event;
using standin::Fault;
using ::testing::ElementsAre;

class VisitCommandsTest : public support::StandinTest {
 protected:
  support::StandinApp client{url()};
  const std::string review = "apt_000007";  // the demo visit waiting for review

  // Taking the token from the service directly leaves the request log empty, which the tests that
  // expect no requests depend on.
  void SetUp() override {
    StandinTest::SetUp();
    client.set_token(*server().service().session_for(standin::demo_email));
  }
  void reply(const std::string& method, const std::string& path, int status, std::string body = "") {
    server().script(Fault::reply(status, std::move(body)).on(method, path));
  }
  // The text is sent as note for save_note only, which requires it; for the other commands it is
  // ignored.
  base::Answer run(const std::string& command, const std::string& id, const std::string& text = "") {
    Json args{{"id", id}};
    if (command == "save_note") args["note"] = text;
    return client.invoke(command, args);
  }
};

// The id becomes part of the request path, so a slash, a dot, "%" or "?" could turn it into
// another address. The list also covers empty, 65 characters, a space, a non-ASCII letter and a
// trailing newline.
TEST_F(VisitCommandsTest, AnIdThatFailsTheCheckSendsNothing) {
  const std::string ids[] = {
      "",        std::string(65, 'a'), "a/b",  "a.b", "..", "a/../../account/delete", "x y", "apt%2F1",
      "apt?x=1", "\xc3\xa9",           "apt\n"};
  for (const char* command : {"visit", "status", "save_note", "sign_note", "retry", "ask_answer"}) {
    for (const std::string& id : ids) {
      SCOPED_TRACE(std::string(command) + " " + id);
      auto answer = run(command, id, "note");
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "bad_id");
    }
  }
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(client.events().empty());
  // 64 characters of letters, digits, "-" and "_" pass.
  std::string longest = std::string(62, 'a') + "-_";
  // 62 letters plus two signs make exactly 64. The 404 comes from the server, which shows that
  // this id passed the check and was sent.
  EXPECT_EQ(run("status", longest).error(), "server_404");
}

// A null id counts as missing. The error is then a message that names the key, not a code such as
// bad_id, and nothing is sent.
TEST_F(VisitCommandsTest, AMissingIdNeverReachesTheBody) {
  for (const char* command : {"visit", "status", "sign_note", "retry", "ask_answer"}) {
    auto answer = client.invoke(command, Json{{"id", nullptr}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error(), ::testing::HasSubstr("missing required key `id`"));
  }
  EXPECT_THAT(client.invoke("save_note", Json{{"id", "apt_1"}}).error(), ::testing::HasSubstr("`note`"));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(VisitCommandsTest, VisitAddsThePatientsName) {
  auto answer = run("visit", review);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["patient"], "Maya Ortiz");
  EXPECT_EQ((*answer)["status"], "review");
  EXPECT_TRUE((*answer)["note"].is_string());
  // Two plain strings in braces make a JSON array here, not a key with its value.
  EXPECT_EQ((*answer)["checkNumbers"], (Json{"37.9", "14"}));
  std::vector<std::string> paths;
  for (const auto& seen : server().requests()) paths.push_back(seen.path);
  // ElementsAre also fixes the order: the visit is requested first, the patient list second.
  EXPECT_THAT(paths, ElementsAre("/api/v1/appointments/" + review, "/api/v1/patients"));
}

// The name is an extra, so losing the patient list does not fail the visit. The key is then left
// out, whereas a list without a match gives null.
TEST_F(VisitCommandsTest, VisitWithoutThePatientListHasNoPatientKey) {
  reply("GET", "/api/v1/patients", 500);
  auto answer = run("visit", review);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->contains("patient"));
  EXPECT_EQ((*answer)["id"], review);
}

// code is read only when answer is empty, so the cases that succeed leave it out.
struct VisitReplyCase {
  const char* reply;
  std::optional<std::string> answer;  // none: fails with the code below
  const char* code = "";
};

// The patient key is set by the command, so a stale one from the service is replaced. An empty or
// unreadable body counts as an empty object. Valid JSON that is no object fails as server_500,
// although the reply's status was 200.
TEST_F(VisitCommandsTest, VisitRepliesOfEveryShape) {
  const VisitReplyCase cases[] = {
      {R"({"id":"v","patientId":"p-none","patient":"Stale"})", R"({"id":"v","patient":null,"patientId":"p-none"})"},
      {R"({"id":"v","patientId":5})", R"({"id":"v","patient":null,"patientId":5})"},
      {"", R"({"patient":null})"},
      {"not json", R"({"patient":null})"},
      {R"(["v"])", std::nullopt, "server_500"},
      {R"("v")", std::nullopt, "server_500"},
  };
  for (const VisitReplyCase& c : cases) {
    SCOPED_TRACE(c.reply);
    reply("GET", "/api/v1/appointments/v", 200, c.reply);
    auto answer = run("visit", "v");
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->dump(), *c.answer);
    } else {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.code);
    }
  }
  reply("GET", "/api/v1/appointments/v", 404, R"({"message":"Ada Park's visit"})");
  EXPECT_EQ(run("visit", "v").error(), "server_404");
}

// Anything but a string under status answers an empty string, so a caller need not handle other
// types. The last case is a bare word, which is not valid JSON.
TEST_F(VisitCommandsTest, StatusAnswersAStringOrNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"transcribing"})", "transcribing"},
      {R"({"status":""})", ""},
      {R"({"state":"review"})", ""},
      {R"({"status":3})", ""},
      {R"({"status":null})", ""},
      {"", ""},
      {R"(["review"])", ""},
      {"review", ""},
  };
  for (const auto& [body, status] : cases) {
    SCOPED_TRACE(body);
    reply("GET", "/api/v1/appointments/v/status", 200, body);
    auto answer = run("status", "v");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Json(status)) << body;
  }
  EXPECT_EQ(run("status", review), Json("review"));
}

// Spaces, line breaks and quotes must arrive as typed, and an empty note is sent as well rather
// than skipped.
TEST_F(VisitCommandsTest, SaveNoteSendsTheNoteAsTyped) {
  for (std::string note : {std::string(" Plan:\n\trest \"well\" "), std::string()}) {
    // Clearing the log lets each round expect exactly one request.
    server().clear_log();
    auto answer = run("save_note", review, note);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    auto seen = server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].body, (Json{{"note", note}}.dump()));
  }
  EXPECT_EQ(run("visit", review).value()["note"], "");
}

TEST_F(VisitCommandsTest, SignNotePushesVisitsOnceAndOnlyOnSuccess) {
  reply("POST", "/api/v1/appointments/" + review + "/sign", 403, R"({"message":"Ada Park"})");
  auto refused = run("sign_note", review);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "server_403");
  EXPECT_TRUE(client.events().empty());

  auto signed_note = run("sign_note", review);
  ASSERT_TRUE(signed_note.has_value()) << signed_note.error();
  EXPECT_TRUE(signed_note->is_null());
  EXPECT_THAT(client.events(), ElementsAre(Event{"visits", nullptr}));
  EXPECT_EQ(run("status", review), Json("signed"));

  // Signing twice is refused by the service: still no second event.
  EXPECT_EQ(run("sign_note", review).error(), "server_409");
  EXPECT_EQ(client.events().size(), 1u);
  // The last logged request is the refused second signing. It shows that sign_note posts no body
  // and no content type.
  auto last = server().requests().back();
  EXPECT_EQ(last.content_type, std::nullopt);
  EXPECT_EQ(last.body, "");
}

TEST_F(VisitCommandsTest, RetryNeverPushesAnEvent) {
  EXPECT_EQ(run("retry", review).error(), "server_409");
  reply("POST", "/api/v1/appointments/" + review + "/retry", 200, "");
  auto answer = run("retry", review);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(client.events().empty());
}

TEST_F(VisitCommandsTest, A401AnywhereEndsTheSession) {
  for (const char* command : {"visit", "status", "save_note", "sign_note", "retry"}) {
    SCOPED_TRACE(command);
    // No session has this token. It is set anew in each round because the 401 of the round before
    // cleared it.
    client.set_token("gone");
    auto answer = run(command, review, "n");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "signed_out");
    EXPECT_EQ(client.token(), std::nullopt);
    // Events pile up over the rounds, so only the newest is compared.
    EXPECT_EQ(client.events().back(), (Event{"session", false}));
  }
}

// Adds nothing to the fixture; it groups the ask tests under a name of their own.
class AskTest : public VisitCommandsTest {};

TEST_F(AskTest, AskAnswerAndLatestWithTheStandIn) {
  EXPECT_EQ(client.invoke("ask_latest"), Json(nullptr));
  auto asked = client.invoke("ask", {{"question", "Who had a cough?"}});
  ASSERT_TRUE(asked.has_value()) << asked.error();
  EXPECT_EQ((*asked)["status"], "working");
  std::string id = (*asked)["id"];
  EXPECT_EQ(server().requests().back().body, R"({"question":"Who had a cough?"})");

  Json answer = Json::object();
  // The answer may need several polls. The limit of five keeps a question that never becomes ready
  // from looping forever, and the empty start object makes the first poll run.
  for (int poll = 0; poll < 5 && answer.value("status", "") != "ready"; ++poll) {
    auto reply = client.invoke("ask_answer", {{"id", id}});
    ASSERT_TRUE(reply.has_value());
    answer = *reply;
  }
  EXPECT_EQ(answer["status"], "ready");
  EXPECT_FALSE(answer["claims"].empty());
  // ask_latest gives back only the id and the question, without status or claims.
  Json latest{{"id", id}, {"question", "Who had a cough?"}};
  EXPECT_EQ(client.invoke("ask_latest"), latest);
}

// An empty question, one of 6002 characters and one with outer spaces are neither refused, cut nor
// trimmed. Unknown keys in the reply are passed on too.
TEST_F(AskTest, QuestionsGoOutUnchanged) {
  for (std::string question : {std::string(), std::string(6000, 'q') + " \n", std::string("  spaced  ")}) {
    server().clear_log();
    reply("POST", "/api/v1/ask", 200, R"({"id":"q1","status":"working","extra":[1]})");
    auto answer = client.invoke("ask", {{"question", question}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->dump(), R"({"extra":[1],"id":"q1","status":"working"})");
    EXPECT_EQ(server().requests().at(0).body, (Json{{"question", question}}.dump()));
  }
}

// A 200 without a body answers null instead of failing.
TEST_F(AskTest, EmptyRepliesAnswerNull) {
  reply("POST", "/api/v1/ask", 200, "");
  EXPECT_EQ(client.invoke("ask", {{"question", "q"}}), Json(nullptr));
  reply("GET", "/api/v1/ask/q1", 200, "");
  EXPECT_EQ(client.invoke("ask_answer", {{"id", "q1"}}), Json(nullptr));
}

// The command unwraps the latest key. A null there, a missing key and a reply that is no object
// all answer null, so a caller sees them alike.
TEST_F(AskTest, LatestOfEveryShape) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"latest":{"id":"q","question":"Q"}})", R"({"id":"q","question":"Q"})"},
      {R"({"latest":null})", "null"},
      {R"({"other":1})", "null"},
      {"", "null"},
      {R"([{"latest":1}])", "null"},
      {"true", "null"},
  };
  for (const auto& [body, answer] : cases) {
    SCOPED_TRACE(body);
    reply("GET", "/api/v1/ask", 200, body);
    auto latest = client.invoke("ask_latest");
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->dump(), answer);
  }
}

// Each ask command turns a failed status into its code, and the message in the 429 body must not
// show up in the error.
TEST_F(AskTest, FailuresAreCodesOnly) {
  reply("POST", "/api/v1/ask", 429, R"({"message":"Ada Park asked too much"})");
  EXPECT_EQ(client.invoke("ask", {{"question", "q"}}).error(), "server_429");
  reply("GET", "/api/v1/ask/q1", 500);
  EXPECT_EQ(client.invoke("ask_answer", {{"id", "q1"}}).error(), "server_500");
  reply("GET", "/api/v1/ask", 503);
  EXPECT_EQ(client.invoke("ask_latest").error(), "server_503");
}

}  // namespace
