// Starting the installed program in place of the running one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app::update {

// The running program's own file, resolved at start (before any update
// replaces it). None when the system cannot tell.
std::optional<std::filesystem::path> own_executable();

// Runs `executable` in this process with the arguments it was started with.
// Returns only when that fails, with the reason.
std::string restart_with(const std::filesystem::path& executable);

}  // namespace app::update
