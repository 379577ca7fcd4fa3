// sign_in, sign_out, delete_account and me, dispatched as the pages invoke
// them, against the stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/standin.hpp"
#include "support/standin_app.hpp"

namespace {

using base::Json;
using fake::Event;
using standin::Fault;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class AccountTest : public support::StandinTest {
 protected:
  // Initialised after the base class, so url() can already be called here.
  support::StandinApp client{url()};

  base::Answer sign_in(const std::string& email = standin::demo_email,
                      const std::string& password = standin::demo_password) {
    return client.invoke("sign_in", {{"email", email}, {"password", password}});
  }
  // Replaces the service's answer for one method and path; requests to other paths still get the
  // service's own.
  void reply(const std::string& method, const std::string& path, int status, std::string body = "") {
    server().script(Fault::reply(status, std::move(body)).on(method, path));
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& seen : server().requests()) out.push_back(seen.method + " " + seen.path);
    return out;
  }
  // Takes a session straight from the service instead of signing in, so the request log starts
  // empty and paths() shows only what the tested command sends. The assertion leaves just this
  // helper, not the test that called it.
  void signed_in_session() {
    auto token = server().service().session_for(standin::demo_email);
    ASSERT_TRUE(token);
    client.set_token(*token);
    client.set_user("usr_000001");
  }
};

TEST_F(AccountTest, SignInWithTheDemoAccount) {
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(client.token());
  EXPECT_EQ(server().service().user_of(*client.token()), "usr_000001");
  EXPECT_EQ(client.user(), "usr_000001");
  EXPECT_THAT(client.events(), ElementsAre(Event{"session", true}));

  // The order matters: the token from the first reply authorises the two requests after it, and
  // the clinic made active is one the list returned. The first request has no token to send.
  auto seen = server().requests();
  EXPECT_THAT(paths(), ElementsAre("POST /api/auth/sign-in/email", "GET /api/auth/organization/list",
                                   "POST /api/auth/organization/set-active"));
  // The log shows the sign-in body with the password masked.
  EXPECT_EQ(seen[0].body, R"({"email":"demo@tallowmere.example","password":"***"})");
  EXPECT_EQ(seen[0].authorization, std::nullopt);
  EXPECT_EQ(seen[1].authorization, "Bearer ***");
  EXPECT_EQ(seen[2].body, R"({"organizationId":"org_harbour"})");
  for (const auto& request : seen) EXPECT_EQ(request.origin, url());
}

TEST_F(AccountTest, SignInSendsTheVisitsThatWaited) {
  client.keep_visit("1700000000000-0000000a", "usr_000001");
  ASSERT_TRUE(sign_in().has_value());
  // The answer to sign_in doesn't wait for the upload, so the test polls every 20 ms for up to 10
  // s. The deadline makes a visit that is never sent fail the check below instead of hanging the
  // run.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!client.visit_ids().empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(client.visit_ids().empty());
  // An emptied visit list doesn't prove the background task has ended; the events are read only
  // once it has.
  client.app().runtime().wait_idle();
  auto events = client.events();
  // Other events may come between these two, so only the first and last are fixed: the session is
  // announced before any visit is reported sent.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (Event{"session", true}));
  EXPECT_EQ(events.back().name, "sent");
  std::vector<std::string> seen = paths();
  EXPECT_THAT(seen, ::testing::Contains(::testing::StartsWith("POST /api/v1/appointments/apt_")));
}

TEST_F(AccountTest, TheAddressIsTrimmedAndThePasswordIsNot) {
  reply("POST", "/api/auth/sign-in/email", 401);
  // The bytes c2 a0 are a no-break space in UTF-8, so the trimming has to go beyond ASCII blanks.
  auto answer = sign_in(" \t\xc2\xa0" + std::string(standin::demo_email) + "\n ", " pass word ");
  ASSERT_FALSE(answer.has_value());
  server().clear_faults();
  // The log masks the password, so the trimmed address is what can be seen.
  EXPECT_EQ(server().requests().at(0).body, R"({"email":"demo@tallowmere.example","password":"***"})");

  // With the faults cleared the service checks the password itself. The padded address still signs
  // in, while one space before the right password fails, which shows that the password is sent as
  // typed.
  auto spaced = sign_in("  " + std::string(standin::demo_email) + "  ", standin::demo_password);
  EXPECT_TRUE(spaced.has_value());
  auto wrong = sign_in(standin::demo_email, std::string(" ") + standin::demo_password);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "signed_out");
}

TEST_F(AccountTest, WrongCredentialsAreSignedOutWithoutAnEvent) {
  // Credentials left from an earlier session must go when a new sign-in is refused, and they go
  // without a session event.
  client.set_token("stale-token");
  client.set_user("stale-user");
  auto answer = sign_in(standin::demo_email, "not the password");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "signed_out");
  EXPECT_EQ(client.token(), std::nullopt);
  EXPECT_EQ(client.user(), std::nullopt);
  EXPECT_TRUE(client.events().empty());
}

TEST_F(AccountTest, AnAccountWithoutAClinicKeepsNoCredentials) {
  // The sign-in itself succeeds here, so a token has been received by the time the missing clinic
  // is found; it must not be stored.
  auto answer = sign_in(standin::solo_email);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no_clinic");
  EXPECT_EQ(client.token(), std::nullopt);
  EXPECT_EQ(client.user(), std::nullopt);
  EXPECT_TRUE(client.events().empty());
}

TEST_F(AccountTest, OfflineSignInStoresNothing) {
  // Nothing listens on this port, so the connection fails before any reply.
  support::StandinApp nowhere("http://127.0.0.1:" + std::to_string(support::closed_port()));
  auto answer = nowhere.invoke("sign_in", {{"email", standin::demo_email}, {"password", standin::demo_password}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "offline");
  EXPECT_EQ(nowhere.token(), std::nullopt);
}

// One way for the sign-in to fail: the faults scripted for it, the error code the page gets, and
// the paths requested up to the failure, in order.
struct SignInCase {
  std::string name;
  std::vector<standin::Fault> faults;
  std::string code;
  std::vector<std::string> requests;
};

TEST_F(AccountTest, EveryFailedStepLeavesNoSession) {
  const std::string signin = "/api/auth/sign-in/email";
  const std::string list = "/api/auth/organization/list";
  const std::string active = "/api/auth/organization/set-active";
  auto answer = [](std::string path, int status, std::string body) {
    return Fault::reply(status, std::move(body)).on(std::move(path));
  };
  // An HTTP failure passes its status on, so a 503 becomes server_503, and the text of the error
  // body is not in the code. A 200 without a string token counts as server_500. A list that gives
  // no usable first clinic is no_clinic: with a number as the first id, the valid second entry is
  // not tried.
  const SignInCase cases[] = {
      {"no token in the reply", {answer(signin, 200, R"({"user":{"id":"u"}})")}, "server_500", {signin}},
      {"a number for the token", {answer(signin, 200, R"({"token":5})")}, "server_500", {signin}},
      {"an array for a reply", {answer(signin, 200, R"([{"token":"t"}])")}, "server_500", {signin}},
      {"an empty reply", {answer(signin, 200, "")}, "server_500", {signin}},
      {"the sign-in refused", {answer(signin, 500, R"({"error":"Ada Park"})")}, "server_500", {signin}},
      {"the list fails", {answer(list, 503, "")}, "server_503", {signin, list}},
      {"the list is an object", {answer(list, 200, R"({"id":"org"})")}, "no_clinic", {signin, list}},
      {"the list is empty", {answer(list, 200, "[]")}, "no_clinic", {signin, list}},
      {"the first clinic has a number id",
       {answer(list, 200, R"([{"id":5},{"id":"org_harbour"}])")},
       "no_clinic",
       {signin, list}},
      {"the first clinic is not an object", {answer(list, 200, R"(["org_harbour"])")}, "no_clinic", {signin, list}},
      {"making it active fails", {answer(active, 403, "")}, "server_403", {signin, list, active}},
      // Twice: libcurl re-sends once when a reused connection closes without a reply.
      {"making it active is cut off",
       {Fault::drop().on(active).repeated(2)},
       "offline",
       {signin, list, active, active}},
  };
  for (const SignInCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset and the fresh client keep one case's log, faults and credentials out of the next.
    server().reset();
    support::StandinApp fresh(url());
    for (const auto& fault : c.faults) server().script(fault);
    auto result = fresh.invoke("sign_in", {{"email", standin::demo_email}, {"password", standin::demo_password}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.code);
    EXPECT_EQ(fresh.token(), std::nullopt);
    EXPECT_EQ(fresh.user(), std::nullopt);
    std::vector<std::string> seen;
    for (const auto& request : server().requests()) seen.push_back(request.path);
    EXPECT_EQ(seen, c.requests);
    // Other events are allowed; what must not appear is the announcement of a session that was
    // never kept.
    for (const auto& event : fresh.events()) EXPECT_NE(event, (Event{"session", true}));
  }
}

TEST_F(AccountTest, ASignInWithoutAUserIdDropsAnEarlierClinicianId) {
  client.set_user("someone-else");
  // The scripted reply has to carry a real token, because the list and set-active requests after
  // it go to the service's own logic.
  auto token = server().service().session_for(standin::demo_email);
  // The id 42 is a number, not a string, so it isn't used. The earlier id must go as well, or the
  // new session would run under another clinician's id.
  reply("POST", "/api/auth/sign-in/email", 200, R"({"token":")" + *token + R"(","user":{"id":42}})");
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(client.token(), token);
  EXPECT_EQ(client.user(), std::nullopt);
  // The id comes from the session when it is first needed.
  auto id = client.api().user_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "usr_000001");
}

TEST_F(AccountTest, SignOutEndsEverythingLocallyAndTellsTheService) {
  signed_in_session();
  // Copied first, since signing out erases the client's token and the last check needs it to ask
  // the service whether the session is dead.
  std::string token = *client.token();
  client.keep_visit("1700000000000-0000000a", "usr_000001");
  client.keep_visit("1700000000001-0000000b", std::nullopt);
  client.keep_visit("1700000000002-0000000c", "usr_other");

  auto answer = client.invoke("sign_out");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(client.token(), std::nullopt);
  EXPECT_EQ(client.user(), std::nullopt);
  EXPECT_THAT(client.events(), ElementsAre(Event{"session", false}));
  // The clinician's own visit and the one without an owner are dropped; the visit owned by another
  // user stays.
  EXPECT_THAT(client.visit_ids(), ElementsAre("1700000000002-0000000c"));
  ASSERT_THAT(paths(), ElementsAre("POST /api/auth/sign-out"));
  EXPECT_EQ(server().requests()[0].authorization, "Bearer ***");
  EXPECT_EQ(server().requests()[0].body, "{}");
  EXPECT_EQ(server().service().user_of(token), std::nullopt);
}

TEST_F(AccountTest, SignOutWithoutAUserIdDropsOnlyOwnerlessVisits) {
  client.set_token("tok");
  // With no user id stored there is nothing to match an owner against, so a visit that has one is
  // kept.
  client.keep_visit("1700000000000-0000000a", "usr_000001");
  client.keep_visit("1700000000001-0000000b", std::nullopt);
  ASSERT_TRUE(client.invoke("sign_out").has_value());
  EXPECT_THAT(client.visit_ids(), ElementsAre("1700000000000-0000000a"));
}

TEST_F(AccountTest, SignOutOfflineOrRefusedStillSignsOut) {
  // Status 0 stands for no connection at all: that client points at a closed port and no reply is
  // scripted. In all three cases the local sign-out is complete and the command still answers with
  // success.
  for (int status : {0, 401, 500}) {
    SCOPED_TRACE(status);
    server().reset();
    support::StandinApp fresh(status == 0 ? "http://127.0.0.1:" + std::to_string(support::closed_port()) : url());
    fresh.set_token("tok");
    fresh.set_user("usr");
    if (status != 0) reply("POST", "/api/auth/sign-out", status);
    auto answer = fresh.invoke("sign_out");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(fresh.token(), std::nullopt);
    EXPECT_EQ(fresh.user(), std::nullopt);
    EXPECT_THAT(fresh.events(), ElementsAre(Event{"session", false}));
  }
}

TEST_F(AccountTest, DeletingTheAccount) {
  signed_in_session();
  client.keep_visit("1700000000000-0000000a", "usr_000001");
  client.keep_visit("1700000000002-0000000c", "usr_other");
  // Deletion clears the client just as signing out does: the token goes, the session event is
  // sent, and only the other user's visit stays.
  auto answer = client.invoke("delete_account");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(client.token(), std::nullopt);
  EXPECT_THAT(client.events(), ElementsAre(Event{"session", false}));
  EXPECT_THAT(client.visit_ids(), ElementsAre("1700000000002-0000000c"));
  // Checked before the sign-in below, which adds a request of its own. The single entry also shows
  // that no separate sign-out request follows the deletion.
  EXPECT_THAT(paths(), ElementsAre("POST /api/v1/account/delete"));
  // The account is gone at the service.
  EXPECT_EQ(sign_in().error(), "signed_out");
}

TEST_F(AccountTest, AFailedDeletionChangesNothing) {
  signed_in_session();
  client.keep_visit("1700000000000-0000000a", "usr_000001");
  // Unlike signing out, a deletion the service didn't confirm leaves the token, the user id and
  // the visits as they were, and sends no event.
  reply("POST", "/api/v1/account/delete", 500, R"({"error":"Ada Park"})");
  auto answer = client.invoke("delete_account");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "server_500");
  EXPECT_TRUE(client.token());
  EXPECT_EQ(client.user(), "usr_000001");
  EXPECT_TRUE(client.events().empty());
  EXPECT_THAT(client.visit_ids(), ElementsAre("1700000000000-0000000a"));

  // The same holds when the service can't be reached: the token is still there after the offline
  // error.
  support::StandinApp nowhere("http://127.0.0.1:" + std::to_string(support::closed_port()));
  nowhere.set_token("tok");
  EXPECT_EQ(nowhere.invoke("delete_account").error(), "offline");
  EXPECT_EQ(nowhere.token(), "tok");
}

TEST_F(AccountTest, MeAnswersTheClinicianAndTheClinic) {
  ASSERT_TRUE(sign_in().has_value());
  auto answer = client.invoke("me");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"clinic":"Harbour Lane Clinic","email":"demo@tallowmere.example","name":"Dr. Rowan Ashby"})");
}

TEST_F(AccountTest, MeWithoutTheClinicStillAnswers) {
  signed_in_session();
  // The clinic's name comes from a second request, and a failure there only makes it null; the
  // name and email from the session are still answered.
  reply("GET", "/api/auth/organization/get-full-organization", 500);
  auto answer = client.invoke("me");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (Json{{"clinic", nullptr}, {"email", standin::demo_email}, {"name", standin::demo_name}}));
}

TEST_F(AccountTest, MeCopiesValuesWhateverTheirShape) {
  // The values pass through unchecked: the object stays the name and the number 7 stays the email.
  // The clinic reply is an array with no name to take, so the clinic is null.
  reply("GET", "/api/auth/get-session", 200, R"({"user":{"name":{"first":"A"},"email":7}})");
  reply("GET", "/api/auth/organization/get-full-organization", 200, R"(["not","an","object"])");
  auto answer = client.invoke("me");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"clinic":null,"email":7,"name":{"first":"A"}})");

  // A session reply that is an array has no user in it, yet the command still succeeds, with all
  // three fields null.
  reply("GET", "/api/auth/get-session", 200, R"([1,2])");
  answer = client.invoke("me");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(), R"({"clinic":null,"email":null,"name":null})");
}

TEST_F(AccountTest, MeWithASessionTheServiceNoLongerKnows) {
  // No reply is scripted, so the service itself answers for a token it doesn't know. The stored
  // credentials are dropped without a session event, and the clinic is never asked for.
  client.set_token("forgotten");
  client.set_user("usr");
  auto answer = client.invoke("me");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "signed_out");
  EXPECT_EQ(client.token(), std::nullopt);
  EXPECT_EQ(client.user(), std::nullopt);
  EXPECT_TRUE(client.events().empty());
  EXPECT_THAT(paths(), ElementsAre("GET /api/auth/get-session"));
}

TEST_F(AccountTest, MeFailures) {
  client.set_token("tok");
  // A 401 ends the session and announces it, unlike the unknown session in the test above.
  reply("GET", "/api/auth/get-session", 401);
  EXPECT_EQ(client.invoke("me").error(), "signed_out");
  EXPECT_THAT(client.events(), ElementsAre(Event{"session", false}));
  // The 401 has removed the token, so it is set again for the second half. A 502 says nothing
  // about the session, and this time the token stays.
  client.set_token("tok");
  reply("GET", "/api/auth/get-session", 502, "Bad gateway");
  EXPECT_EQ(client.invoke("me").error(), "server_502");
  EXPECT_EQ(client.token(), "tok");
}

}  // namespace
