// The 35 commands the pages may invoke: names, argument keys and JSON types,
// and whether each runs on the main thread or as a task.
#pragma once

#include <span>
#include <string_view>

#include "main/commands/bodies.hpp"

namespace app {

enum class Type { string, boolean };

struct ArgSpec {
  std::string_view key;
  Type type;
  bool optional = false;
};

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  bool synchronous;
  bool needs_desk;
  Body body;
};

std::span<const Command> command_table();
// Exact, case-sensitive lookup; null when the name is no command.
const Command* find_command(std::string_view name);

}  // namespace app
