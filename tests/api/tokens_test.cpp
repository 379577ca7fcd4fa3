// The session entries in the keychain and the clinician's user id.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "support/fake_keychain.hpp"
#include "support/standin.hpp"

namespace {

using api::Tokens;
// The service name under which these tests read and write the entries. Tests use it to look into
// the keychain directly, so a client that stored them elsewhere would fail here.
constexpr const char* session = "tallowmere.session";

class TokensTest : public support::StandinTest {
 protected:
  fake::Keychain keychain;
  int signed_out_calls = 0;
  // Declared after the keychain and the counter because members are built in order and destroyed
  // in reverse: the client uses both, so it must come last and go first.
  std::unique_ptr<api::Api> client = [this] {
    auto made = std::make_unique<api::Api>(url(), keychain);
    made->on_signed_out = [this] { ++signed_out_calls; };
    return made;
  }();

  // Scripts the answer to the session request. With the default 200 only the body varies, so a
  // test can tell a bad shape from a failed request.
  void session_reply(std::string body, int status = 200) {
    server().script(standin::Fault::reply(status, std::move(body)).on("GET", "/api/auth/get-session"));
  }
  std::size_t requests() { return server().requests().size(); }
};

TEST_F(TokensTest, EntriesLiveInTheKeychainUnderTheSessionService) {
  client->tokens.set(Tokens::token, "tok");
  client->tokens.set(Tokens::user, "usr");
  EXPECT_EQ(keychain.peek(session, "token"), "tok");
  EXPECT_EQ(keychain.peek(session, "user"), "usr");
  EXPECT_EQ(client->tokens.get(Tokens::token), "tok");
  client->tokens.clear();
  EXPECT_FALSE(keychain.contains(session, "token"));
  EXPECT_FALSE(keychain.contains(session, "user"));
}

TEST_F(TokensTest, UnreadableEntriesReadAsAbsent) {
  keychain.put(session, "token", "bad\xff\xfe");
  keychain.put_unreadable(session, "user");
  EXPECT_EQ(client->tokens.get(Tokens::token), std::nullopt);
  EXPECT_EQ(client->tokens.get(Tokens::user), std::nullopt);
  // These two bytes are valid UTF-8, unlike those planted above, so only the locked keychain can
  // explain the absent entry below.
  keychain.put(session, "token", "fine \xc3\xa9");
  keychain.set_mode(fake::Keychain::Mode::locked);
  EXPECT_EQ(client->tokens.get(Tokens::token), std::nullopt);
}

TEST_F(TokensTest, FailuresToWriteAreDropped) {
  client->tokens.set(Tokens::user, std::nullopt);  // deleting what is not there
  EXPECT_FALSE(keychain.contains(session, "user"));
  keychain.put(session, "token", "kept");
  keychain.set_mode(fake::Keychain::Mode::refuse_set);
  // The refusal covers removal as well as writing: the token outlives clear(), and neither call
  // reports anything to its caller.
  client->tokens.clear();
  client->tokens.set(Tokens::user, "usr");
  keychain.set_mode(fake::Keychain::Mode::normal);
  EXPECT_EQ(keychain.peek(session, "token"), "kept");
  EXPECT_FALSE(keychain.contains(session, "user"));
}

TEST_F(TokensTest, AStoredUserIdNeedsNoRequest) {
  keychain.put(session, "user", "usr-7");
  auto id = client->user_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "usr-7");
  EXPECT_EQ(requests(), 0u);
}

TEST_F(TokensTest, AMissingUserIdIsAskedOnceAndKept) {
  auto token = server().service().session_for(standin::demo_email);
  keychain.put(session, "token", *token);
  auto first = client->user_id();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(keychain.peek(session, "user"), *first);
  auto second = client->user_id();
  EXPECT_EQ(second, first);
  // Two calls, one request: the second id comes from the entry the first call stored. This is an
  // ASSERT because the next lines index the log.
  ASSERT_EQ(requests(), 1u);
  EXPECT_EQ(server().requests()[0].path, "/api/auth/get-session");
  EXPECT_EQ(server().requests()[0].origin, url());
}

TEST_F(TokensTest, SessionRepliesWithoutAStringIdAreSignedOut) {
  // All of these arrive with status 200, so "signed_out" comes from the body alone: not JSON, not
  // an object, or no string at user.id.
  const char* replies[] = {
      "null",
      "",
      "not json",
      "[1,2]",
      R"({"user":null})",
      R"({"user":"usr"})",
      R"({"user":{"id":42}})",
      R"({"user":{"name":"A"}})",
      R"({"user":{"id":null}})",
      R"("usr")",
  };
  for (const char* body : replies) {
    SCOPED_TRACE(body);
    server().reset();
    keychain.put(session, "token", "tok");
    session_reply(body);
    auto id = client->user_id();
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(api::code(id.error()), "signed_out");
    // A malformed reply keeps the token and does not call on_signed_out. Only the 401 test below
    // expects the token gone and one call.
    EXPECT_EQ(keychain.peek(session, "token"), "tok");
    EXPECT_FALSE(keychain.contains(session, "user"));
  }
  EXPECT_EQ(signed_out_calls, 0);
}

// The id is judged by its type, not its length, so "" is returned and stored like any other
// string.
TEST_F(TokensTest, AnEmptyIdIsAnId) {
  session_reply(R"({"user":{"id":"","name":"A"}})");
  auto id = client->user_id();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "");
  EXPECT_EQ(keychain.peek(session, "user"), "");
}

TEST_F(TokensTest, A401EndsTheSession) {
  keychain.put(session, "token", "tok");
  session_reply("", 401);
  auto id = client->user_id();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(api::code(id.error()), "signed_out");
  EXPECT_FALSE(keychain.contains(session, "token"));
  EXPECT_EQ(signed_out_calls, 1);
}

TEST_F(TokensTest, FailuresPassThroughAndTouchNothing) {
  keychain.put(session, "token", "tok");
  session_reply("", 503);
  auto id = client->user_id();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(api::code(id.error()), "server_503");

  // A second client on the same keychain, so the two checks at the end cover the 503 and the
  // refused connection together.
  api::Api nowhere("http://127.0.0.1:" + std::to_string(support::closed_port()), keychain);
  auto offline = nowhere.user_id();
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(api::code(offline.error()), "offline");
  EXPECT_FALSE(keychain.contains(session, "user"));
  EXPECT_EQ(keychain.peek(session, "token"), "tok");
}

}  // namespace
