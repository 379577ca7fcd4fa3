#pragma once

#include <expected>
#include <string>

#include "platform/shell/shell.hpp"

namespace platform::shell {

// The arguments of the executable: none in the release build; the
// development build also takes --automation.
std::expected<Options, std::string> parse_command_line(int argc, char** argv);

}  // namespace platform::shell
