// Replies a broken or hostile service could send: nested far deeper than any
// real reply, or larger than any real list. The process must live on, and the
// command must answer exactly what it answers for any other malformed reply.
#include <gtest/gtest.h>

#include "support/standin.hpp"
#include "support/standin_app.hpp"

namespace {

using base::Json;
using standin::Fault;

// `depth` arrays, one inside the other, around a 1.
std::string nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// A patients reply of at least `bytes` bytes, every row a real-looking patient.
std::string patients_of_size(std::size_t bytes) {
  std::string body = R"({"patients":[)";
  for (int i = 0; body.size() < bytes; ++i)
    body += (i ? "," : "") + std::string(R"({"id":"pat_)") + std::to_string(i) + R"(","name":"Patient"})";
  return body + "]}";
}

struct Command {
  std::string name;
  std::string path;                         // the reply that gets replaced
  std::string (*wrap)(const std::string&);  // the replaced reply around a value
};

const Command commands[] = {
    {"ask_latest", "/api/v1/ask", [](const std::string& v) { return R"({"latest":)" + v + "}"; }},
    {"patients", "/api/v1/patients", [](const std::string& v) { return R"({"patients":)" + v + "}"; }},
    {"me", "/api/auth/get-session", [](const std::string& v) { return R"({"user":{"name":)" + v + "}}"; }},
};

class ReplyLimits : public support::StandinTest {
 protected:
  // The command's answer to `body`, written out as the shell does for a page.
  std::string answer_to(support::StandinApp& client, const Command& command, const std::string& body) {
    server().reset();
    client.set_token(*server().service().session_for(standin::demo_email));
    server().script(Fault::reply(200, body).on("GET", command.path));
    auto answer = client.invoke(command.name);
    return answer ? answer->dump() : "error " + answer.error();
  }
};

TEST_F(ReplyLimits, AReplyNestedFarTooDeepIsMalformed) {
  support::StandinApp client{url()};
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    const std::string malformed = answer_to(client, command, "{not json");
    // 100,000 levels in 200 KB: copying or writing it out would exhaust the stack.
    EXPECT_EQ(answer_to(client, command, command.wrap(nested(100'000))), malformed);
    // Just past the limit, counting the levels the reply itself opens.
    EXPECT_EQ(answer_to(client, command, command.wrap(nested(api::max_reply_depth))), malformed);
  }
}

TEST_F(ReplyLimits, DepthUpToTheLimitPassesThrough) {
  support::StandinApp client{url()};
  // Each command's reply opens one or two levels around the value.
  EXPECT_EQ(answer_to(client, commands[0], commands[0].wrap(nested(api::max_reply_depth - 1))),
            nested(api::max_reply_depth - 1));
  EXPECT_EQ(answer_to(client, commands[1], commands[1].wrap(nested(api::max_reply_depth - 1))),
            nested(api::max_reply_depth - 1));
}

TEST_F(ReplyLimits, AReplyOverTheSizeCapIsMalformed) {
  api::Options small;
  small.max_reply_bytes = 16 * 1024;
  support::StandinApp client{url(), small};
  const std::string big_list = patients_of_size(small.max_reply_bytes);
  ASSERT_GT(big_list.size(), small.max_reply_bytes);
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    const std::string malformed = answer_to(client, command, "{not json");
    std::string oversized = command.wrap(R"(")" + std::string(small.max_reply_bytes, 'x') + R"(")");
    EXPECT_EQ(answer_to(client, command, oversized), malformed);
  }
  EXPECT_EQ(answer_to(client, commands[1], big_list), answer_to(client, commands[1], "{not json"));

  // A reply of exactly the cap is read whole.
  std::string fits = commands[0].wrap(R"(")" + std::string(small.max_reply_bytes - 13, 'x') + R"(")");
  ASSERT_EQ(fits.size(), small.max_reply_bytes);
  EXPECT_EQ(answer_to(client, commands[0], fits), R"(")" + std::string(small.max_reply_bytes - 13, 'x') + R"(")");
}

TEST_F(ReplyLimits, ACommandThatIgnoresTheReplyStillSucceeds) {
  api::Options small;
  small.max_reply_bytes = 1024;
  support::StandinApp client{url(), small};
  client.set_token(*server().service().session_for(standin::demo_email));
  server().script(Fault::reply(200, std::string(64 * 1024, ' ')).on("PATCH", "/api/v1/appointments/apt_000007"));
  EXPECT_EQ(client.invoke("save_note", {{"id", "apt_000007"}, {"note", "Plan: rest"}}), Json(nullptr));
}

}  // namespace
