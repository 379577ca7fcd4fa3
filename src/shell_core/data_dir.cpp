#include "shell_core/data_dir.hpp"

#include <cstdlib>

#include "settings.hpp"

namespace shell_core {

std::expected<std::filesystem::path, std::string> data_dir() {
  // Relative values are invalid by the XDG rules and are ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / settings::app_id;
  const char* home = std::getenv("HOME");
  if (home == nullptr || !std::filesystem::path(home).is_absolute())
    return std::unexpected("the home folder is not set");
  return std::filesystem::path(home) / ".local" / "share" / settings::app_id;
}

}  // namespace shell_core
