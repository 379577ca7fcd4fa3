/*
 * Feeds message texts to the parser of page calls and checks what comes back: a command name with
 * its arguments, or one of two fixed refusals. The remaining tests go the other way, encoding
 * replies and payloads as JSON text and parsing that text again to see that the value survived.
 * The tests share nothing but the constant key.
 */
#include "platform/shell/invocation.hpp"

#include <gtest/gtest.h>

namespace {

using platform::shell::encode_json;
using platform::shell::encode_reply;
using platform::shell::parse_invocation;

// The messages below spell these sixteen characters out inside their literals, so changing the key
// here means changing it there too.
constexpr std::string_view key = "0123456789abcdef";

TEST(Invocation, WellFormedMessagesAreRead) {
  auto with_args = parse_invocation(R"({"key":"0123456789abcdef","cmd":"visit","args":{"id":"a1"}})", key);
  ASSERT_TRUE(with_args);
  EXPECT_EQ(with_args->cmd, "visit");
  EXPECT_EQ(with_args->args, app::Json({{"id", "a1"}}));

  auto without = parse_invocation(R"({"key":"0123456789abcdef","cmd":"mics","args":null})", key);
  ASSERT_TRUE(without);
  // An explicit null stays JSON null and is not turned into an empty object.
  EXPECT_TRUE(without->args.is_null());
  // Arguments of the wrong shape are the dispatcher's to refuse, in its words.
  auto odd_args = parse_invocation(R"({"key":"0123456789abcdef","cmd":"mics","args":[1]})", key);
  ASSERT_TRUE(odd_args);
  EXPECT_TRUE(odd_args->args.is_array());
}

TEST(Invocation, BadMessagesAreRefusedWithAString) {
  struct Row {
    std::string_view text;
    std::string_view error;
  } rows[] = {
      {"", platform::shell::malformed_message},
      {"42", platform::shell::malformed_message},
      {"\"mics\"", platform::shell::malformed_message},
      {"[\"mics\"]", platform::shell::malformed_message},
      {"{\"key\":\"0123456789abcdef\"", platform::shell::malformed_message},
      {R"({"key":"0123456789abcdef"})", platform::shell::malformed_message},
      {R"({"key":"0123456789abcdef","cmd":""})", platform::shell::malformed_message},
      {R"({"key":"0123456789abcdef","cmd":7})", platform::shell::malformed_message},
      {R"({"key":"0123456789abcdef","cmd":null})", platform::shell::malformed_message},
      // Lone surrogates cannot be represented: nothing runs on them.
      {R"({"key":"0123456789abcdef","cmd":"e2e_log","args":{"line":"\ud800"}})", platform::shell::malformed_message},
      {R"({"key":"0123456789abcdef","cmd":"e2e_log","args":{"line":"x\udc00"}})", platform::shell::malformed_message},
      {R"({"key":"0123456789abcdef","cmd":"\ud83d"})", platform::shell::malformed_message},
      // No key, or another one: the sender never got the bridge.
      {R"({"cmd":"quit_now"})", platform::shell::refused_sender},
      {R"({"key":"fedcba9876543210","cmd":"quit_now"})", platform::shell::refused_sender},
      {R"({"key":"0123456789ABCDEF","cmd":"quit_now"})", platform::shell::refused_sender},
      {R"({"key":7,"cmd":"quit_now"})", platform::shell::refused_sender},
  };
  // The rows refused for their key all carry a usable command, so the key alone decides there. It
  // is compared with case, and a key that is a number counts as a wrong key, not as a malformed
  // message.
  for (const Row& row : rows) {
    auto parsed = parse_invocation(row.text, key);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error(), row.error) << row.text;
  }
}

TEST(Invocation, RepliesAndPayloadsKeepEveryCharacter) {
  // Mixes characters JSON must escape with ones it may leave raw: a closing script tag, two
  // Unicode line separators and a four-byte character. The checks compare parsed values, so they
  // do not fix which escapes the encoder picks.
  std::string tricky = "\"quoted\" </script><script>alert(1)</script> \u2028\u2029 \\ \n \xF0\x9F\x98\x80";
  EXPECT_EQ(app::Json::parse(encode_reply(app::Json(tricky)))["ok"], tricky);
  EXPECT_EQ(app::Json::parse(encode_reply(std::unexpected(tricky)))["error"], tricky);
  EXPECT_EQ(app::Json::parse(encode_json(app::Json{{"k", tricky}}))["k"], tricky);
  EXPECT_EQ(encode_reply(app::Json(nullptr)), R"({"ok":null})");
}

TEST(Invocation, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The literal is split because a hex escape swallows every hex digit after it, and "b" is one.
  // The byte FF cannot occur in UTF-8.
  std::string broken = "a\xFF" "b";
  EXPECT_EQ(app::Json::parse(encode_json(app::Json(broken))), "a\uFFFDb");
  EXPECT_EQ(app::Json::parse(encode_reply(std::unexpected(broken)))["error"], "a\uFFFDb");
}

}  // namespace
