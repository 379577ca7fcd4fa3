/*
 * Builds Options from the process arguments, starting from the defaults and stopping at the first
 * unknown one.
 */
#include "platform/shell/command_line.hpp"

#include <string_view>

#include "settings.hpp"

namespace platform::shell {

std::expected<Options, std::string> parse_command_line(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // With dev_build false, --automation falls through to the error below.
    if (settings::dev_build && arg == "--automation") {
      options.automation = true;
      continue;
    }
    return std::unexpected("unknown argument " + std::string(arg));
  }
  return options;
}

}  // namespace platform::shell
