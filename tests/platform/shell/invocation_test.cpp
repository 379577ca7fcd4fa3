/*
 * Checks how the text of a page's message is read and how answers are written, without a web view.
 * Raw text goes to parse_invocation with the expected key, and a refusal is compared with the
 * exact message constant the shell exports. Two builders pad or nest a message around a fixed
 * frame, so the size and depth tests can stand exactly on a limit and one step past it. The
 * encoders are checked mostly by parsing their output back. The tests share no changing state and
 * can run in any order.
 */
#include "platform/shell/invocation.hpp"

#include <gtest/gtest.h>

namespace {

using platform::shell::encode_json;
using platform::shell::encode_reply;
using platform::shell::parse_invocation;

// The accepted messages below spell this key out in their raw JSON, so a change here alone would
// turn them into refused_sender.
constexpr std::string_view key = "0123456789abcdef";

TEST(Invocation, WellFormedMessagesAreRead) {
  auto with_args = parse_invocation(R"({"key":"0123456789abcdef","cmd":"visit","args":{"id":"a1"}})", key);
  ASSERT_TRUE(with_args);
  EXPECT_EQ(with_args->cmd, "visit");
  EXPECT_EQ(with_args->args, base::Json({{"id", "a1"}}));

  auto without = parse_invocation(R"({"key":"0123456789abcdef","cmd":"mics","args":null})", key);
  ASSERT_TRUE(without);
  // A null args is handed on as null, not turned into an empty object.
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
  for (const Row& row : rows) {
    auto parsed = parse_invocation(row.text, key);
    // A message accepted by mistake has no error to compare, so the test must stop here.
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error(), row.error) << row.text;
  }
}

// The arguments are pasted in as raw text, neither escaped nor checked, which lets a caller pass
// broken JSON on purpose. The message object itself adds one level around them.
std::string message_with_args(const std::string& args_json) {
  return R"({"key":"0123456789abcdef","cmd":"e2e_log","args":)" + args_json + "}";
}

// Arrays nested `levels` deep.
std::string nested(int levels) {
  // nested(3) gives [[[]]]. The count must not be negative: the cast would turn it into an
  // enormous length.
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// Objects nested `levels` deep.
std::string nested_objects(int levels) {
  // Built from the inside out: for two levels the text goes from 1 to {"a":1} to {"a":{"a":1}}.
  // The number in the middle adds no level.
  std::string text = "1";
  for (int i = 0; i < levels; ++i) text = R"({"a":)" + text + "}";
  return text;
}

TEST(Invocation, AMessageOverTheSizeCapIsRefusedUnread) {
  using platform::shell::max_message_bytes;
  const std::string frame = message_with_args(R"({"line":""})");
  // The frame holds an empty line, so its length is the fixed cost of a message. With a frame of
  // 60 bytes, of_size(100) adds 40 letters, each one byte and needing no escape. A size below the
  // frame's would wrap around in the unsigned subtraction.
  auto of_size = [&](std::size_t size) {
    return message_with_args(R"({"line":")" + std::string(size - frame.size(), 'x') + R"("})");
  };
  // The cap is inclusive: a message of exactly that many bytes is still read, and its text arrives
  // whole.
  auto longest = parse_invocation(of_size(max_message_bytes), key);
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->args["line"].get_ref<const std::string&>().size(), max_message_bytes - frame.size());

  // Refused on its size alone: unparsable text past the cap gets the same answer.
  for (const std::string& text : {of_size(max_message_bytes + 1), std::string(max_message_bytes + 1, '[')}) {
    // The row of opening brackets breaks the depth limit too, so this answer also shows that size
    // is judged before depth.
    auto parsed = parse_invocation(text, key);
    ASSERT_FALSE(parsed) << text.size();
    EXPECT_EQ(parsed.error(), platform::shell::oversize_message) << text.size();
  }
  static_assert(platform::shell::max_message_bytes >= std::size_t{1} << 20, "well above the longest note");
}

TEST(Invocation, AMessageNestedTooDeeplyIsRefusedUnread) {
  using platform::shell::deep_message;
  using platform::shell::max_message_depth;
  // Were the cap 4, the message object plus nested(3) would make four levels and pass, while
  // nested(4) would make five. An object put around the arrays uses up one more level, hence the
  // counts one lower in those rows. In the string row the escaped quote does not end the string,
  // but the quote after the escaped backslash does.
  struct Row {
    std::string text;
    bool accepted;
  } rows[] = {
      {message_with_args(nested(max_message_depth - 1)), true},
      {message_with_args(nested(max_message_depth)), false},  // the message object is the first level
      {message_with_args(nested_objects(max_message_depth - 1)), true},
      {message_with_args(nested_objects(max_message_depth)), false},
      {message_with_args(R"({"a":)" + nested(max_message_depth - 2) + "}"), true},
      {message_with_args(R"({"a":)" + nested(max_message_depth - 1) + "}"), false},
      // Brackets inside strings are text, escaped quotes included.
      {message_with_args(R"({"line":")" + nested(100) + R"(\"[[[[\\"})"), true},
      // Past the cap the rest is never looked at, however broken.
      {message_with_args(nested(max_message_depth) + "}}}garbage"), false},
      {nested(10000), false},
  };
  for (const Row& row : rows) {
    auto parsed = parse_invocation(row.text, key);
    EXPECT_EQ(parsed.has_value(), row.accepted) << row.text;
    // A wrong acceptance was already reported above; testing parsed again only keeps error() from
    // being called on a message that was read.
    if (!row.accepted && !parsed) {
      EXPECT_EQ(parsed.error(), deep_message) << row.text;
    }
  }
}

TEST(Invocation, RepliesAndPayloadsKeepEveryCharacter) {
  std::string tricky = "\"quoted\" </script><script>alert(1)</script> \u2028\u2029 \\ \n \xF0\x9F\x98\x80";
  EXPECT_EQ(base::Json::parse(encode_reply(base::Json(tricky)))["ok"], tricky);
  EXPECT_EQ(base::Json::parse(encode_reply(std::unexpected(tricky)))["error"], tricky);
  EXPECT_EQ(base::Json::parse(encode_json(base::Json{{"k", tricky}}))["k"], tricky);
  // A null result keeps its ok key, so a command that returns nothing still differs from one that
  // failed.
  EXPECT_EQ(encode_reply(base::Json(nullptr)), R"({"ok":null})");
}

TEST(Invocation, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The literal is in two pieces because a hex escape swallows every hex digit after it, and b is
  // one. The byte FF cannot occur in UTF-8, and it alone is replaced: both neighbours survive.
  std::string broken = "a\xFF" "b";
  EXPECT_EQ(base::Json::parse(encode_json(base::Json(broken))), "a\uFFFDb");
  EXPECT_EQ(base::Json::parse(encode_reply(std::unexpected(broken)))["error"], "a\uFFFDb");
}

}  // namespace
