// The page channel's wire format, apart from WebKit so it can be tested alone.
// A page sends one JSON text {"key", "cmd", "args"}; the core answers one JSON
// text {"ok": value} or {"error": text}. Payloads travel as JSON texts passed
// as arguments, never pasted into script source.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/answer.hpp"

namespace platform::shell {

struct Invocation {
  std::string cmd;
  app::Json args;  // null when the page gave none
};

// `key` is the secret the bridge script of the top frame carries; a message
// without it came from somewhere that never got the bridge.
std::expected<Invocation, std::string> parse_invocation(std::string_view text, std::string_view key);

std::string encode_reply(const app::Answer& answer);

// JSON text of an event payload. Bytes that are not UTF-8 become U+FFFD
// rather than dropping the event.
std::string encode_json(const app::Json& value);

// The shell's words for a message it refuses.
inline constexpr std::string_view refused_sender = "invocation refused: not from the application's own page";
inline constexpr std::string_view malformed_message = "invalid invocation: expected a JSON object with a command name";

}  // namespace platform::shell
