/*
 * Release builds unset each listed variable, copying its name to get a terminated string.
 */
#include "main/debug_channels.hpp"

#include <cstdlib>
#include <string>

namespace app {

void close_debugging_channels(bool development_build) {
  if (development_build) return;
  for (std::string_view name : debugging_variables) ::unsetenv(std::string(name).c_str());
}

}  // namespace app
