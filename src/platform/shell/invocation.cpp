#include "platform/shell/invocation.hpp"

namespace platform::shell {

std::expected<Invocation, std::string> parse_invocation(std::string_view text, std::string_view key) {
  // Lone surrogates arrive as "\udXXX" escapes, which the parser refuses: a
  // command never runs on text it cannot represent.
  app::Json message = app::Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(std::string(malformed_message));
  auto given_key = message.find("key");
  if (given_key == message.end() || !given_key->is_string() || given_key->get_ref<const std::string&>() != key)
    return std::unexpected(std::string(refused_sender));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(std::string(malformed_message));
  auto args = message.find("args");
  return Invocation{cmd->get<std::string>(), args == message.end() ? app::Json() : *args};
}

std::string encode_json(const app::Json& value) {
  return value.dump(-1, ' ', false, app::Json::error_handler_t::replace);
}

std::string encode_reply(const app::Answer& answer) {
  if (answer) return encode_json(app::Json{{"ok", *answer}});
  return encode_json(app::Json{{"error", answer.error()}});
}

}  // namespace platform::shell
