// The service client against the stand-in over real sockets: the headers it
// sends, how every outcome folds into a reply or an ApiError, the 401 rule
// and what never goes out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/api.hpp"
#include "api/send_error.hpp"
#include "support/fake_keychain.hpp"
#include "support/standin.hpp"

namespace {

using namespace std::chrono_literals;
using api::ApiError;
using api::Body;
using api::Method;
using nlohmann::json;

constexpr const char* session = "tallowmere.session";

// The clients a test makes share one keychain and one count of sign-out calls, so a test that
// loops over cases must put both back itself where an earlier case could have changed them.
class ClientTest : public support::StandinTest {
 protected:
  fake::Keychain keychain;
  // Atomic, so that the count holds whichever thread runs the callback.
  std::atomic<int> signed_out_calls{0};

  // Each call makes a new Api. Its callback captures the fixture, so the client must not outlive
  // the test.
  std::unique_ptr<api::Api> client(std::string base, api::Options options = {}) {
    auto made = std::make_unique<api::Api>(std::move(base), keychain, std::move(options));
    made->on_signed_out = [this] { ++signed_out_calls; };
    return made;
  }
  std::unique_ptr<api::Api> client() { return client(url()); }

  // Writes both entries, because a 401 has to delete the user along with the token.
  void store_session(const std::string& token = "tok-1", const std::string& user = "usr-1") {
    keychain.put(session, "token", token);
    keychain.put(session, "user", user);
  }
  // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is recorded with
  // EXPECT_EQ and the test goes on. The empty Logged keeps front() from being called on an empty
  // list.
  standin::Logged only_request() {
    auto seen = server().requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? standin::Logged{} : seen.front();
  }
};

// Answers every request with an empty 200, so that only the headers matter.
void answer_everything(standin::Server& server) { server.script(standin::Fault::reply(200, "{}").repeated(-1)); }

// One request and whether a token is stored when it is sent. The expected headers are not listed
// here; the test derives them from these fields.
struct HeaderCase {
  Method method;
  std::string path;
  std::optional<json> body;  // none: no body
  bool with_token;
};

TEST_F(ClientTest, HeadersFollowThePathTheBodyAndTheStoredToken) {
  // The sign-in path appears with and without a token, since a stored token must go out there too.
  // Sign-out carries an empty object, which is still a body and so needs a content type, while the
  // sign post has no body at all.
  const HeaderCase cases[] = {
      {Method::Post, "api/auth/sign-in/email", json{{"password", "p"}, {"email", "e"}}, false},
      {Method::Post, "api/auth/sign-in/email", json{{"password", "p"}, {"email", "e"}}, true},
      {Method::Get, "api/auth/get-session", std::nullopt, true},
      {Method::Get, "api/auth/organization/list", std::nullopt, false},
      {Method::Post, "api/auth/sign-out", json::object(), true},
      {Method::Get, "api/v1/patients", std::nullopt, true},
      {Method::Get, "api/v1/templates", std::nullopt, false},
      {Method::Post, "api/v1/appointments/apt_1/sign", std::nullopt, true},
      {Method::Patch, "api/v1/appointments/apt_1", json{{"note", "Plan:\n rest "}}, true},
      {Method::Post, "api/v1/ask", json{{"z", 1}, {"\xc3\xa9", 2}, {"Z", 3}, {"a", {{"d", {1, 2}}, {"c", "x y"}}}},
       false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.path + (c.with_token ? " with token" : " without token"));
    // Clears the log, so that only_request finds one entry, before the answer is scripted anew for
    // this case.
    server().reset();
    answer_everything(server());
    // The keychain lives as long as the test, so the token of the case before must go first.
    keychain.remove(session, "token");
    if (c.with_token) keychain.put(session, "token", "tok-abc");
    auto result = client()->send(c.method, c.path, c.body ? Body::json(*c.body) : Body::none());
    ASSERT_TRUE(result.has_value());

    auto seen = only_request();
    // Anything but Get and Post is taken for PATCH, so a row with a further method needs a further
    // branch here.
    EXPECT_EQ(seen.method, c.method == Method::Get ? "GET" : c.method == Method::Post ? "POST" : "PATCH");
    EXPECT_EQ(seen.path, "/" + c.path);
    // The bearer goes on every path, sign-in included, but only when stored.
    if (c.with_token)
      EXPECT_EQ(seen.authorization, "Bearer ***");
    else
      EXPECT_EQ(seen.authorization, std::nullopt);
    EXPECT_EQ(seen.user, std::nullopt);  // the stand-in never issued tok-abc
    // Origin is sent on the api/auth paths only, and it is the base address without the path.
    if (c.path.starts_with("api/auth"))
      EXPECT_EQ(seen.origin, url());
    else
      EXPECT_EQ(seen.origin, std::nullopt);
    if (c.body) {
      EXPECT_EQ(seen.content_type, "application/json");
    } else {
      EXPECT_EQ(seen.content_type, std::nullopt);
      EXPECT_EQ(seen.body, "");
    }
  }
}

TEST_F(ClientTest, JsonBodiesAreCompactWithKeysInByteOrder) {
  answer_everything(server());
  // Byte order puts capitals before small letters and non-ASCII last: Z is 0x5A, a is 0x61, z is
  // 0x7A and é starts with 0xC3. The nested object is sorted as well, c before d, while the array
  // keeps its order and the spaces inside strings stay.
  json body{{"z", 1}, {"\xc3\xa9", 2}, {"Z", 3}, {"a", {{"d", {1, 2}}, {"c", "x y"}}}, {"note", "  two\nlines "}};
  ASSERT_TRUE(client()->send(Method::Post, "api/v1/ask", Body::json(body)).has_value());
  EXPECT_EQ(only_request().body, R"({"Z":3,"a":{"c":"x y","d":[1,2]},"note":"  two\nlines ","z":1,"é":2})");
}

TEST_F(ClientTest, TheTokenTheServiceIssuedIsTheOneSent) {
  auto token = server().service().session_for(standin::demo_email);
  ASSERT_TRUE(token);
  store_session(*token);
  auto result = client()->get("api/v1/templates");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->contains("templates"));
  EXPECT_TRUE(only_request().user.has_value());
}

TEST_F(ClientTest, TrailingSlashesOfTheBaseAreDropped) {
  answer_everything(server());
  // All three slashes must go, not just one, because the client puts its own slash between base
  // and path, and the base is also sent as the origin.
  auto with_slashes = client(url() + "///");
  EXPECT_EQ(with_slashes->base(), url());
  ASSERT_TRUE(with_slashes->send(Method::Get, "api/auth/get-session", Body::none()).has_value());
  auto seen = only_request();
  EXPECT_EQ(seen.path, "/api/auth/get-session");
  EXPECT_EQ(seen.origin, url());
}

TEST_F(ClientTest, ConnectionsAreReused) {
  answer_everything(server());
  // One client for all four requests; client() inside the loop would make a new Api each time and
  // show nothing about reuse.
  auto shared = client();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(shared->get("api/v1/templates").has_value());
  std::set<int> ports;
  // The port is the client's end of the connection as the server sees it, so four requests with a
  // single port in the set travelled over one connection.
  for (const auto& seen : server().requests()) ports.insert(seen.remote_port);
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(ClientTest, ManyRequestsAtOnceAllArrive) {
  answer_everything(server());
  auto shared = client();
  // Counted from 16 threads at once, so a plain int would be a data race.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k)
        if (shared->get("api/v1/patients").has_value()) ++ok;
    });
  // Joining comes before the checks, so the count is final: 16 threads with 5 requests each make
  // 80. The threads also hold references to locals of this test.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(server().requests().size(), 80u);
}

// A request answered with 401 and whether the on_signed_out callback must run for it.
struct UnauthorizedCase {
  Method method;
  std::string path;
  bool tells_pages;
};

TEST_F(ClientTest, A401DeletesBothEntriesAndTellsThePagesOutsideSignInAndSignOut) {
  // Only sign-in and sign-out keep quiet. The other api/auth paths tell the pages just as the
  // api/v1 paths do, so the rule cannot be cut down to the api/auth prefix.
  const UnauthorizedCase cases[] = {
      {Method::Post, "api/auth/sign-in/email", false}, {Method::Post, "api/auth/sign-out", false},
      {Method::Get, "api/auth/get-session", true},     {Method::Get, "api/auth/organization/list", true},
      {Method::Get, "api/v1/patients", true},          {Method::Post, "api/v1/appointments/apt_1/sign", true},
  };
  for (const UnauthorizedCase& c : cases) {
    SCOPED_TRACE(c.path);
    server().reset();
    // The count and the session are put back for each case, since the 401 before may have raised
    // the one and has deleted the other.
    signed_out_calls = 0;
    store_session();
    // The body holds a name, and the error must still equal the plain signed_out value, so nothing
    // of the body may travel in it.
    server().script(standin::Fault::reply(401, R"({"message":"Ada Park"})"));
    auto result = client()->send(c.method, c.path, Body::none());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ApiError::signed_out());
    EXPECT_EQ(api::code(result.error()), "signed_out");
    EXPECT_FALSE(keychain.contains(session, "token"));
    EXPECT_FALSE(keychain.contains(session, "user"));
    EXPECT_EQ(signed_out_calls.load(), c.tells_pages ? 1 : 0);
  }
}

struct OutcomeCase {
  std::string name;
  standin::Fault fault;
  std::string code;
};

TEST_F(ClientTest, EveryOtherOutcomeFoldsIntoItsCode) {
  // A complete reply outside 2xx keeps its status in the code, and its body is dropped. A reply
  // that breaks off counts as offline even when its status was 2xx, because a partial body must
  // not pass for an answer.
  const OutcomeCase cases[] = {
      {"redirect", standin::Fault::redirect(302), "server_302"},
      {"too many requests", standin::Fault::reply(429, "slow down"), "server_429"},
      {"server error with a patient's name", standin::Fault::reply(500, R"({"error":"Ada Park"})"), "server_500"},
      {"service unavailable", standin::Fault::reply(503), "server_503"},
      {"forbidden", standin::Fault::reply(403, "no"), "server_403"},
      {"dropped connection", standin::Fault::drop(), "offline"},
      {"2xx body cut off", standin::Fault::truncate(R"({"templates":[1,2,3,4,5,6,7,8]})"), "offline"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    store_session();
    server().script(c.fault);
    auto result = client()->get("api/v1/templates");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(api::code(result.error()), c.code);
    // The count is not reset between cases, so it has to stay 0 through the whole loop.
    EXPECT_EQ(signed_out_calls.load(), 0);
    // Only a 401 ends the session.
    EXPECT_TRUE(keychain.contains(session, "token"));
  }
}

TEST_F(ClientTest, ARedirectIsNeverFollowed) {
  store_session();
  // A 307 asks for the same method again at another address. It is reported by its number, like
  // any other status outside 2xx.
  server().script(standin::Fault::redirect(307));
  auto result = client()->get("api/v1/templates");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(api::code(result.error()), "server_307");
  // The token would have gone with it.
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(ClientTest, AClosedPortIsOffline) {
  // The port has no listener, so the connection itself fails and there is no status to report.
  auto result = client("http://127.0.0.1:" + std::to_string(support::closed_port()))->get("api/v1/templates");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ApiError::offline());
}

TEST_F(ClientTest, TheTimeOutCoversTheWholeExchange) {
  api::Options quick;
  // Short enough that both faults, which last 3 s, outlive it. One holds back the reply, the other
  // stalls while sending one, so a limit on the wait for the first byte alone would not do.
  quick.request_timeout = 400ms;
  // Each case on its own path: under load the server may take up a request
  // only after the client has given up on it.
  const std::pair<std::string, standin::Fault> cases[] = {
      {"api/v1/templates", standin::Fault::pass().on("/api/v1/templates").after(3s)},
      {"api/v1/patients", standin::Fault::stall(3s, R"({"patients":["a","b","c","d"]})").on("/api/v1/patients")},
  };
  for (const auto& [path, fault] : cases) {
    SCOPED_TRACE(path);
    server().script(fault);
    auto started = std::chrono::steady_clock::now();
    auto result = client(url(), quick)->get(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ApiError::offline());
    // The bound lies between the 400 ms limit and the 3 s fault: a client that waits out the fault
    // fails, while a slow machine still has 1.6 s to spare.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
}

TEST_F(ClientTest, AnUploadGetsTheLongTimeOut) {
  api::Options quick;
  // Shorter than the 800 ms the reply takes, so the upload can succeed only if it is held to
  // upload_timeout instead.
  quick.request_timeout = 300ms;
  quick.upload_timeout = 60s;  // generous: a slow machine may take seconds more than the 800 ms reply
  server().script(standin::Fault::reply(200).after(800ms));
  auto result = client(url(), quick)->send(Method::Post, "api/v1/appointments/apt_1/audio", Body::bytes(api::Bytes{1, 2, 3}));
  EXPECT_TRUE(result.has_value());
}

TEST_F(ClientTest, Empty2xxBodiesAndNonJsonReadAsNull) {
  // Each reply has status 200 but is no complete JSON text: empty, HTML, a value with text after
  // it, a string that is not UTF-8, and an array left open.
  const std::pair<std::string, std::string> replies[] = {
      {"", "text/plain"},
      {"<html>Bad gateway</html>", "text/html"},
      {"{\"a\":1} trailing", "application/json"},
      {"{\"a\":\"\xff\"}", "application/json"},  // not UTF-8
      {"[1,2", "application/json"},
  };
  for (const auto& [body, type] : replies) {
    SCOPED_TRACE(body);
    server().reset();
    // Two replies, because the same body is fetched twice: first as raw bytes, then as JSON.
    server().script(standin::Fault::reply(200, body, type).repeated(2));
    auto bytes = client()->send(Method::Get, "api/v1/templates", Body::none());
    ASSERT_TRUE(bytes.has_value());
    // send() hands over the bytes untouched; only get() reads them as JSON. A body that does not
    // parse becomes a null value there and not an error, so callers must expect null after a
    // success.
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), body);
    auto value = client()->get("api/v1/templates");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->is_null());
  }
}

TEST_F(ClientTest, JsonAroundWhiteSpaceParses) {
  server().script(standin::Fault::reply(200, " \n {\"a\": [1]}\n "));
  auto value = client()->get("api/v1/templates");
  ASSERT_TRUE(value.has_value());
  // The inner parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(*value, (json{{"a", {1}}}));
}

TEST_F(ClientTest, AHeaderValueWithAControlCharacterSendsNothing) {
  // The length 6 keeps the NUL and the two letters after it. Without it the string would end at
  // tok, which is a usable token. The first value would add a header line of its own if it went
  // out as it stands.
  for (const std::string& token :
       std::vector<std::string>{"tok\r\nX-Forged: 1", "tok\nen", std::string("tok\0en", 6), "tok\x7f"}) {
    server().reset();
    keychain.put(session, "token", token);
    auto result = client()->get("api/v1/templates");
    ASSERT_FALSE(result.has_value());
    // Reported as offline, though a token is stored and the server is up: the request is given up
    // before it leaves.
    EXPECT_EQ(result.error(), ApiError::offline());
    EXPECT_TRUE(server().requests().empty());
  }
}

TEST_F(ClientTest, AnUnusableUrlSendsNothing) {
  // Making a client from such a base does not fail; the error comes with the first request. The
  // last one has a space in its host.
  for (std::string base : {"", "not a url", "https://", "ftp://127.0.0.1", "http://exa mple.com"}) {
    SCOPED_TRACE(base);
    auto result = client(base)->get("api/v1/templates");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ApiError::offline());
  }
  EXPECT_TRUE(server().requests().empty());
}

// A server that would answer on every address of this computer: plain http
// to it by anything but a loopback name would carry the token over a network.
TEST_F(ClientTest, PlainHttpToAHostThatIsNotLoopbackSendsNothing) {
  standin::Server::Config config;
  config.host = "0.0.0.0";
  config.keep_alive_seconds = 1;
  standin::Server everywhere(config);
  // start() returns an error or nothing, so nullopt means that the server is listening and its
  // port can be read.
  ASSERT_EQ(everywhere.start(), std::nullopt);
  store_session();
  auto result = client("http://0.0.0.0:" + std::to_string(everywhere.port()))->get("api/v1/templates");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ApiError::offline());
  EXPECT_TRUE(everywhere.requests().empty());
  // The same server by its loopback address is the development build's stand-in.
  (void)client("http://127.0.0.1:" + std::to_string(everywhere.port()))->get("api/v1/templates");
  // Shows that the server could be reached all along, so the empty log above comes from the client
  // holding back and not from a dead server.
  EXPECT_EQ(everywhere.requests().size(), 1u);
}

TEST_F(ClientTest, AKeychainThatRefusesReadsAsNoToken) {
  answer_everything(server());
  store_session();
  // Locked only after the session is stored, so a token exists and it is the read that fails. The
  // request still goes out, just without the header.
  keychain.set_mode(fake::Keychain::Mode::locked);
  ASSERT_TRUE(client()->get("api/v1/templates").has_value());
  EXPECT_EQ(only_request().authorization, std::nullopt);
}

TEST_F(ClientTest, AMultipartUploadSendsMicThenCallAsWav) {
  server().script(standin::Fault::reply(200));
  // The two tracks differ in length, so swapped parts would show up in the sizes below.
  api::Bytes mic(3000, 0x11), call(1000, 0x22);
  auto result = client()->send(Method::Post, "api/v1/appointments/apt_1/audio", Body::multipart(mic, call));
  ASSERT_TRUE(result.has_value());
  auto seen = only_request();
  ASSERT_TRUE(seen.content_type);
  // Only the start is compared, since the boundary that follows is the client's own choice.
  EXPECT_THAT(*seen.content_type, ::testing::StartsWith("multipart/form-data; boundary="));
  EXPECT_TRUE(seen.content_length.has_value());
  ASSERT_EQ(seen.parts.size(), 2u);
  EXPECT_EQ(seen.parts[0].name, "mic");
  EXPECT_EQ(seen.parts[0].filename, "mic.wav");
  EXPECT_EQ(seen.parts[0].content_type, "audio/wav");
  EXPECT_EQ(seen.parts[0].size, 3000u);
  EXPECT_EQ(seen.parts[1].name, "call");
  EXPECT_EQ(seen.parts[1].filename, "call.wav");
  EXPECT_EQ(seen.parts[1].content_type, "audio/wav");
  EXPECT_EQ(seen.parts[1].size, 1000u);
}

TEST_F(ClientTest, ABytesUploadIsOctetStream) {
  server().script(standin::Fault::reply(200));
  // The data begins like a WAV file and is still sent as octet-stream, so the type comes from the
  // kind of body and not from its contents. The zero byte in fifth place would cut the length to 4
  // if the bytes were handled as a C string.
  api::Bytes audio{'R', 'I', 'F', 'F', 0, 1, 2};
  ASSERT_TRUE(client()->send(Method::Post, "api/v1/appointments/apt_1/audio", Body::bytes(audio)).has_value());
  auto seen = only_request();
  EXPECT_EQ(seen.content_type, "application/octet-stream");
  EXPECT_EQ(seen.content_length, "7");
}

// The code for a server error is server_ followed by the status, so 429 gives server_429; the
// other kinds have fixed words.
TEST(Codes, EveryKindHasItsCode) {
  EXPECT_EQ(api::code(ApiError::signed_out()), "signed_out");
  EXPECT_EQ(api::code(ApiError::no_clinic()), "no_clinic");
  EXPECT_EQ(api::code(ApiError::offline()), "offline");
  EXPECT_EQ(api::code(ApiError::server(429)), "server_429");
  EXPECT_EQ(api::code(ApiError::server(500)), "server_500");
  EXPECT_EQ(api::code(ApiError::server(302)), "server_302");
}

// Each failure as the value it travels as, beside the code a page sees for it.
TEST(Codes, TransientCodes) {
  using api::LocalError;
  using api::SendError;
  // Worth another try: no connection, 429, and the 5xx range, probed at 500 and at its end, 599.
  const std::pair<SendError, const char*> transient[] = {
      {ApiError::offline(), "offline"},
      {ApiError::server(429), "server_429"},
      {ApiError::server(500), "server_500"},
      {ApiError::server(503), "server_503"},
      {ApiError::server(599), "server_599"},
  };
  for (const auto& [error, code] : transient) {
    EXPECT_EQ(error.text(), code);
    EXPECT_TRUE(api::is_transient(error)) << code;
  }
  // Trying again would not help with these. 428 sits right beside 429 and guards against a rule
  // that takes in its neighbours. Errors of the service and of this computer both convert to
  // SendError, and some carry a whole sentence as their text instead of a code word.
  const std::pair<SendError, const char*> lasting[] = {
      {ApiError::signed_out(), "signed_out"},
      {ApiError::no_clinic(), "no_clinic"},
      {ApiError::server(409), "server_409"},
      {ApiError::server(428), "server_428"},
      {ApiError::server(400), "server_400"},
      {LocalError::owner_unknown, "owner_unknown"},
      {LocalError::other_account, "other_account"},
      {LocalError::unreadable, "unreadable"},
      {LocalError::nothing_unsent, "nothing_unsent"},
      {LocalError::busy, "busy"},
      {LocalError::bad_id, "bad_id"},
      {LocalError::store_failed, api::store_failed},
      {LocalError::not_saved, "The recording couldn't be saved. Please record the visit again."},
      {SendError::said("Recording failed."), "Recording failed."},
  };
  for (const auto& [error, code] : lasting) {
    EXPECT_EQ(error.text(), code);
    EXPECT_FALSE(api::is_transient(error)) << code;
  }
}

}  // namespace
