#include "main/dispatch.hpp"

#include <optional>

#include "main/command_table.hpp"

namespace app {
namespace {

bool has_type(const base::Json& value, Type type) {
  return type == Type::string ? value.is_string() : value.is_boolean();
}

std::string_view type_name(Type type) { return type == Type::string ? "a string" : "a boolean"; }

// The shell's rejection of an argument object that does not fit the table,
// or nothing when it fits.
std::optional<std::string> check_args(const Command& command, const base::Json& args) {
  std::string prefix = "invalid args for command `" + std::string(command.name) + "`: ";
  if (!args.is_object()) return prefix + "expected an object";
  for (const ArgSpec& spec : command.args) {
    auto it = args.find(std::string(spec.key));
    bool absent = it == args.end() || it->is_null();
    if (absent && spec.optional) continue;
    if (absent) return prefix + "missing required key `" + std::string(spec.key) + "`";
    if (!has_type(*it, spec.type))
      return prefix + "`" + std::string(spec.key) + "` must be " + std::string(type_name(spec.type));
  }
  return std::nullopt;
}

// A body that throws answers the generic internal error; the exception's own
// text could carry anything and never reaches the pages.
base::Answer run_body(Core& core, const Command& command, Args args) {
  Desk* desk = nullptr;
  if (command.needs_desk) {
    desk = core.desk();
    if (desk == nullptr) return std::unexpected(base::not_ready);
  }
  Call call{core, desk, args};
  try {
    return command.body(call);
  } catch (...) {
    return std::unexpected(base::internal_error);
  }
}

}  // namespace

std::string unknown_command(std::string_view name) { return "command " + std::string(name) + " not found"; }

bool dispatch(Core& core, std::string_view name, base::Json args, Reply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;

  // A missing argument object is the same as an empty one.
  base::Json object = args.is_null() ? base::Json::object() : std::move(args);
  if (auto rejection = check_args(*command, object)) {
    reply(std::unexpected(*rejection));
    return true;
  }
  if (command->synchronous) {
    reply(run_body(core, *command, Args(std::move(object))));
    return true;
  }
  Slots& slots = core.commands().slots_for(command->name);
  if (!slots.take()) {
    reply(std::unexpected(std::string(busy)));
    return true;
  }
  // The body answers on its own; only a body that never started is answered
  // here. The slot is free again once the body is done, before its answer
  // travels, so a page that awaits one call before the next never meets it.
  bool started = core.runtime().detach([&core, &slots, command, object = std::move(object), reply]() mutable {
    base::Answer answer = run_body(core, *command, Args(std::move(object)));
    slots.give_back();
    reply(std::move(answer));
  });
  if (!started) {
    slots.give_back();
    reply(std::unexpected(base::spawn_error));
  }
  return true;
}

}  // namespace app
