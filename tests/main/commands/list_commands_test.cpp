// visits, patients and templates: the join of names onto visit rows, the
// newest-first order, and what each command answers for every reply shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/visit_rows.hpp"
#include "support/standin.hpp"
#include "support/standin_app.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;
using standin::Fault;

// Both texts go through Json::parse before the join, so a case can pass null or an array but not
// broken JSON. Unreadable bodies are tested through the server further down.
Json rows_of(const char* appointments, const char* patients) {
  return api::visit_rows(Json::parse(appointments), Json::parse(patients));
}

// answer is compared with dump(), so it must be compact text with its keys in sorted order, such
// as id, patient, patientId.
struct JoinCase {
  std::string name;
  const char* appointments;
  const char* patients;
  const char* answer;
};

// The join looks a row's patientId up among the patients' ids and writes that patient's name as
// patient, or null when nothing matches. Ids compare by type as well as value, so "7" and 7 find
// different patients. An absent patientId and an absent id count as equal, which is how the row
// without patientId gets "No id".
TEST(VisitRows, JoinsNamesAsTheServiceGaveThem) {
  const JoinCase cases[] = {
      {"a match", R"({"appointments":[{"id":"a","patientId":"p1"}]})",
       R"({"patients":[{"id":"p1","name":"Ada Park","dob":"1980"}]})",
       R"([{"id":"a","patient":"Ada Park","patientId":"p1"}])"},
      {"no match", R"({"appointments":[{"id":"a","patientId":"p9"}]})", R"({"patients":[{"id":"p1","name":"A"}]})",
       R"([{"id":"a","patient":null,"patientId":"p9"}])"},
      {"a string id never matches a number", R"({"appointments":[{"patientId":"7"},{"patientId":7}]})",
       R"({"patients":[{"id":7,"name":"Number"},{"id":"7","name":"Text"}]})",
       R"([{"patient":"Text","patientId":"7"},{"patient":"Number","patientId":7}])"},
      {"the first of two equal ids wins", R"({"appointments":[{"patientId":"p"}]})",
       R"({"patients":[{"id":"p","name":"First"},{"id":"p","name":"Second"}]})",
       R"([{"patient":"First","patientId":"p"}])"},
      {"no patientId matches a patient without id", R"({"appointments":[{"id":"a"}]})",
       R"({"patients":[{"id":"p","name":"Has id"},{"name":"No id"},{"name":"Also none"}]})",
       R"([{"id":"a","patient":"No id"}])"},
      {"no patientId and every patient has one", R"({"appointments":[{"id":"a"}]})",
       R"({"patients":[{"id":"p","name":"A"}]})", R"([{"id":"a","patient":null}])"},
      {"a name of any shape is copied", R"({"appointments":[{"patientId":"p"},{"patientId":"q"}]})",
       R"({"patients":[{"id":"p","name":{"given":"A"}},{"id":"q","name":12}]})",
       R"([{"patient":{"given":"A"},"patientId":"p"},{"patient":12,"patientId":"q"}])"},
      {"a patient without name", R"({"appointments":[{"patientId":"p"}]})", R"({"patients":[{"id":"p"}]})",
       R"([{"patient":null,"patientId":"p"}])"},
      {"the service's own patient key is replaced", R"({"appointments":[{"patientId":"p","patient":"Old"}]})",
       R"({"patients":[{"id":"p","name":"New"}]})", R"([{"patient":"New","patientId":"p"}])"},
      {"a null row becomes an object", R"({"appointments":[null]})", R"({"patients":[{"name":"No id"}]})",
       R"([{"patient":"No id"}])"},
      {"rows that are not objects are left out", R"({"appointments":["a",3,[1],true,{"id":"b"}]})",
       R"({"patients":[]})", R"([{"id":"b","patient":null}])"},
      {"patients that are not objects have no id", R"({"appointments":[{"id":"a"}]})",
       R"({"patients":[5,{"id":"p","name":"P"}]})", R"([{"id":"a","patient":null}])"},
      {"no patient list", R"({"appointments":[{"patientId":"p"}]})", R"(null)",
       R"([{"patient":null,"patientId":"p"}])"},
      {"patients not an array", R"({"appointments":[{"patientId":"p"}]})", R"({"patients":{"p":"A"}})",
       R"([{"patient":null,"patientId":"p"}])"},
      {"no appointments key", R"({"visits":[{"id":"a"}]})", R"({"patients":[]})", "[]"},
      {"appointments not an array", R"({"appointments":{"id":"a"}})", R"({"patients":[]})", "[]"},
      {"an appointments reply that is not an object", R"([{"id":"a"}])", R"({"patients":[]})", "[]"},
      {"an empty appointments reply", "null", R"({"patients":[]})", "[]"},
  };
  // The dumped text is compared rather than the values, which also pins the key order and that a
  // missing name is written out as null.
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(c.appointments, c.patients).dump(), c.answer);
  }
}

// createdAt compares as plain text, newest first. "wide" has one more character after the same
// time as S, so it sorts above S, while "prefix" is only the start of that text and sorts below. S
// and S2 are equal and keep their input order. Rows whose createdAt is missing, a number or null
// come last, also in input order.
TEST(VisitRows, NewestFirstAndStable) {
  Json rows = rows_of(
      R"({"appointments":[{"id":"S","createdAt":"2024-05-01T10:00:00Z"},{"id":"missing"},
                          {"id":"T","createdAt":"2024-05-02T09:00:00Z"},{"id":"number","createdAt":5},
                          {"id":"S2","createdAt":"2024-05-01T10:00:00Z"},{"id":"prefix","createdAt":"2024-05-01"},
                          {"id":"null","createdAt":null},{"id":"wide","createdAt":"2024-05-01T10:00:00Z\u00e9"}]})",
      "null");
  std::vector<std::string> order;
  // Only the ids are collected, since the names are all null without a patient list.
  for (const Json& row : rows) order.push_back(row["id"]);
  EXPECT_THAT(order, ::testing::ElementsAre("T", "wide", "S", "S2", "prefix", "missing", "number", "null"));
}

// 3000 patients share 1000 ids, so p5 stands there with the names 5, 1005 and 2005, and the first
// one, 5, must win. The visits ask for 1200 different ids, so p1000 to p1199 have no patient.
TEST(VisitRows, ManyRowsKeepTheFirstMatch) {
  Json patients = {{"patients", Json::array()}};
  for (int i = 0; i < 3000; ++i) patients["patients"].push_back({{"id", "p" + std::to_string(i % 1000)}, {"name", i}});
  Json appointments = {{"appointments", Json::array()}};
  for (int i = 0; i < 2000; ++i)
    appointments["appointments"].push_back({{"patientId", "p" + std::to_string(i % 1200)}});
  // No row has a createdAt, so they all tie in the sort and row i of the answer is still visit i,
  // which the loop below relies on.
  Json rows = api::visit_rows(appointments, patients);
  ASSERT_EQ(rows.size(), 2000u);
  for (int i = 0; i < 2000; ++i) {
    // Row 1205 asks for p5 and gets the name 5; row 1150 asks for p1150 and gets null.
    int id = i % 1200;
    EXPECT_EQ(rows[i]["patient"], id < 1000 ? Json(id) : Json(nullptr)) << i;
  }
}

class ListsTest : public support::StandinTest {
 protected:
  // This is initialised after the base class but before SetUp, so url() must already be valid
  // during construction.
  support::StandinApp client{url()};

  // The token is taken straight from the service instead of through a sign-in request, so the
  // server's request log holds only what the commands send.
  void SetUp() override {
    StandinTest::SetUp();
    auto token = server().service().session_for(standin::demo_email);
    client.set_token(*token);
  }
  void reply(const std::string& path, int status, std::string body = "") {
    server().script(Fault::reply(status, std::move(body)).on("GET", path));
  }
};

// The size is asserted before rows are indexed. The row in review comes first because it is the
// newer of the two demo visits.
TEST_F(ListsTest, VisitsOfTheDemoClinicNewestFirstWithNames) {
  auto answer = client.invoke("visits");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0]["status"], "review");
  EXPECT_EQ((*answer)[0]["patient"], "Maya Ortiz");
  EXPECT_EQ((*answer)[1]["status"], "signed");
  EXPECT_EQ((*answer)[1]["patient"], "Samuel Okafor");
  EXPECT_TRUE((*answer)[0].contains("templateId"));  // the service's other keys pass through
}

TEST_F(ListsTest, VisitsSendsBothRequestsAtOnce) {
  // One after the other, the second request would arrive only once the
  // first one's delayed reply came back; a wide margin keeps slow builds
  // (ThreadSanitizer) from reading as sequential.
  server().script(Fault::pass().on("/api/v1/appointments").after(3s));
  ASSERT_TRUE(client.invoke("visits").has_value());
  auto seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  // The absolute difference is used because either request may arrive first.
  EXPECT_LT(std::chrono::abs(seen[1].at - seen[0].at), 2s);
}

// The faults of a case are all scripted before a single visits call, and code is the one error
// that call must answer.
struct FailureCase {
  std::string name;
  std::vector<Fault> faults;
  std::string code;
};

// When both requests fail, the error of the appointments request is the one answered: a dropped
// connection beats the patients' 500 as "offline", and 403 beats 500.
TEST_F(ListsTest, VisitsFailsWhenEitherRequestFails) {
  const std::string a = "/api/v1/appointments", p = "/api/v1/patients";
  auto status = [](std::string path, int code) {
    // The body holds a name, so equality with the bare code also shows that no reply text gets
    // into the error.
    return Fault::reply(code, R"({"name":"Ada Park"})").on(std::move(path));
  };
  const FailureCase cases[] = {
      {"patients 500", {status(p, 500)}, "server_500"},
      {"appointments 429", {status(a, 429)}, "server_429"},
      // Dropped twice: libcurl re-sends once on a reused connection that closes without a reply.
      {"appointments dropped, patients 500", {Fault::drop().on(a).repeated(2), status(p, 500)}, "offline"},
      {"both refused", {status(a, 403), status(p, 500)}, "server_403"},
      {"patients cut off", {Fault::truncate().on(p)}, "offline"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault that the previous case did not use up, such as the second drop, would otherwise hit
    // this case.
    server().clear_faults();
    for (const auto& fault : c.faults) server().script(fault);
    auto answer = client.invoke("visits");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.code);
  }
}

// A 200 with an unreadable body is no failure. Without appointments there are no rows; without
// patients the rows stay and their names become null.
TEST_F(ListsTest, VisitsWithUnreadableRepliesStillAnswers) {
  reply("/api/v1/appointments", 200, "");
  EXPECT_EQ(client.invoke("visits")->dump(), "[]");
  // The empty appointments reply was used up by the call above, so this call gets the two demo
  // visits again.
  reply("/api/v1/patients", 200, "<html>");
  auto answer = client.invoke("visits");
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_TRUE((*answer)[0]["patient"].is_null());
}

// Both replies carry the 401, yet the command answers one error, the token is dropped and the
// session event is pushed.
TEST_F(ListsTest, A401OnBothRequestsEndsTheSession) {
  reply("/api/v1/appointments", 401);
  reply("/api/v1/patients", 401);
  auto answer = client.invoke("visits");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "signed_out");
  EXPECT_EQ(client.token(), std::nullopt);
  EXPECT_FALSE(client.events().empty());
  // How many events arrive is left open, as each of the two replies could push one; only their
  // content is fixed.
  for (const auto& event : client.events()) EXPECT_EQ(event, (fake::Event{"session", false}));
}

// A window that comes back reads both lists again: one it already holds
// comes back as its digest alone, a changed one whole with its new digest.
TEST_F(ListsTest, AListNamedByItsDigestIsAnsweredTheDigestAlone) {
  for (const char* command : {"visits", "patients"}) {
    SCOPED_TRACE(command);
    server().clear_faults();
    auto plain = client.invoke(command);
    // Sending known, even empty, switches the answer from the bare array to an object with digest
    // and rows. An empty text equals no digest, so the rows come along.
    auto first = client.invoke(command, {{"known", ""}});
    ASSERT_TRUE(plain.has_value() && first.has_value());
    ASSERT_TRUE(first->is_object() && (*first)["digest"].is_string());
    EXPECT_EQ((*first)["rows"], *plain);
    const std::string digest = (*first)["digest"];
    EXPECT_EQ(digest.size(), 64u);

    auto again = client.invoke(command, {{"known", digest}});
    ASSERT_TRUE(again.has_value());
    // Equality with an object of one key shows that the rows are left out, not just emptied.
    EXPECT_EQ(*again, Json({{"digest", digest}}));

    // A patient renamed changes both lists.
    server().script(
        Fault::reply(200, R"({"patients":[{"id":"p-new","name":"Ada Park"}]})").on("GET", "/api/v1/patients").repeated(2));
    // The scripted list must last for two requests, this call and the plain one that its rows are
    // compared with, hence the repeat above.
    auto changed = client.invoke(command, {{"known", digest}});
    ASSERT_TRUE(changed.has_value());
    EXPECT_NE((*changed)["digest"], digest);
    EXPECT_EQ((*changed)["rows"], *client.invoke(command));

    // A caller that already holds a digest still gets the failure code, not the digest as if
    // nothing had changed.
    reply("/api/v1/patients", 500);
    auto failed = client.invoke(command, {{"known", digest}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "server_500");
  }
}

// KEY in reply is a placeholder for the list's own key, so one table serves both commands.
struct PassCase {
  std::string reply;
  std::string answer;
};

// The commands answer whatever stands under their key, even a string. A missing key, an unreadable
// body or a reply that is no object answers null, and none of these is an error.
TEST_F(ListsTest, PatientsAndTemplatesAnswerTheirKeyUnchanged) {
  const PassCase cases[] = {
      {R"({"KEY":[{"id":"x","name":"A","extra":{"deep":[1]}}],"other":1})",
       R"([{"extra":{"deep":[1]},"id":"x","name":"A"}])"},
      {R"({"KEY":[]})", "[]"},
      {R"({"KEY":"odd"})", R"("odd")"},
      {R"({"other":[]})", "null"},
      {"", "null"},
      {"not json", "null"},
      {R"([{"KEY":[]}])", "null"},
      {"42", "null"},
  };
  for (const auto& [command, key] : {std::pair{"patients", "patients"}, std::pair{"templates", "templates"}}) {
    for (const PassCase& c : cases) {
      std::string body = c.reply;
      // Bodies without the placeholder, such as "42", go out as they are; 3 is the length of
      // "KEY".
      if (auto at = body.find("KEY"); at != std::string::npos) body.replace(at, 3, key);
      SCOPED_TRACE(std::string(command) + ": " + body);
      reply(std::string("/api/v1/") + key, 200, body);
      auto answer = client.invoke(command);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->dump(), c.answer);
    }
  }
}

TEST_F(ListsTest, PatientsAndTemplatesFromTheStandIn) {
  auto patients = client.invoke("patients");
  ASSERT_TRUE(patients.has_value());
  ASSERT_EQ(patients->size(), 3u);
  EXPECT_EQ((*patients)[0]["name"], "Maya Ortiz");
  EXPECT_EQ((*patients)[0]["dob"], "1984-03-12");
  auto templates = client.invoke("templates");
  ASSERT_TRUE(templates.has_value());
  EXPECT_EQ((*templates)[0], (Json{{"id", "tpl_soap"}, {"name", "SOAP note"}}));
}

// The reply bodies hold text on purpose: the error must equal the status code alone, whatever the
// service wrote.
TEST_F(ListsTest, FailuresAreCodesOnly) {
  reply("/api/v1/patients", 500, R"({"patients":[{"name":"Ada Park"}]})");
  EXPECT_EQ(client.invoke("patients").error(), "server_500");
  reply("/api/v1/templates", 404, "Not here");
  EXPECT_EQ(client.invoke("templates").error(), "server_404");
}

}  // namespace
