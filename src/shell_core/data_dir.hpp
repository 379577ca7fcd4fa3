#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace shell_core {

// $XDG_DATA_HOME (or ~/.local/share) + the application id. Creates nothing.
std::expected<std::filesystem::path, std::string> data_dir();

}  // namespace shell_core
