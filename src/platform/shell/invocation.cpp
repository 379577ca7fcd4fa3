#include "platform/shell/invocation.hpp"

namespace platform::shell {
namespace {

// Told from the brackets outside strings, without parsing: a text refused
// here never reaches the parser.
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_message_depth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<Invocation, std::string> parse_invocation(std::string_view text, std::string_view key) {
  if (text.size() > max_message_bytes) return std::unexpected(std::string(oversize_message));
  if (nests_too_deep(text)) return std::unexpected(std::string(deep_message));
  // Lone surrogates arrive as "\udXXX" escapes, which the parser refuses: a
  // command never runs on text it cannot represent.
  base::Json message = base::Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(std::string(malformed_message));
  auto given_key = message.find("key");
  if (given_key == message.end() || !given_key->is_string() || given_key->get_ref<const std::string&>() != key)
    return std::unexpected(std::string(refused_sender));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(std::string(malformed_message));
  // The arguments move on as they are: a note is never copied on its way.
  auto args = message.find("args");
  return Invocation{cmd->get<std::string>(), args == message.end() ? base::Json() : std::move(*args)};
}

std::string encode_json(const base::Json& value) {
  return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::string encode_reply(const base::Answer& answer) {
  if (answer) return encode_json(base::Json{{"ok", *answer}});
  return encode_json(base::Json{{"error", answer.error()}});
}

}  // namespace platform::shell
