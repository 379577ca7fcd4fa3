// The page channel's wire format, apart from WebKit so it can be tested alone.
// A page sends one JSON text {"key", "cmd", "args"}; the core answers one JSON
// text {"ok": value} or {"error": text}. Payloads travel as JSON texts passed
// as arguments, never pasted into script source.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/answer.hpp"

namespace platform::shell {

struct Invocation {
  std::string cmd;
  base::Json args;  // null when the page gave none
};

// A message's bounds, checked before it is parsed at all. The longest text a
// page sends is a note, some kilobytes even after a three-hour visit; a
// message of megabytes, or nested deeper than any command's arguments (one
// object of strings and booleans inside the message object), is no page's
// doing.
inline constexpr std::size_t max_message_bytes = std::size_t{4} << 20;
inline constexpr int max_message_depth = 16;

// `key` is the secret the bridge script of the top frame carries; a message
// without it came from somewhere that never got the bridge.
std::expected<Invocation, std::string> parse_invocation(std::string_view text, std::string_view key);

std::string encode_reply(const base::Answer& answer);

// JSON text of an event payload. Bytes that are not UTF-8 become U+FFFD
// rather than dropping the event.
std::string encode_json(const base::Json& value);

// The shell's words for a message it refuses.
inline constexpr std::string_view refused_sender = "invocation refused: not from the application's own page";
inline constexpr std::string_view malformed_message = "invalid invocation: expected a JSON object with a command name";
inline constexpr std::string_view oversize_message = "invalid invocation: the message is too large";
inline constexpr std::string_view deep_message = "invalid invocation: the message is nested too deeply";

}  // namespace platform::shell
