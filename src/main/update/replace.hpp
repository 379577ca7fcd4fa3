// Putting a verified executable in place of the running one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace app::update {

// Writes `bytes` to a temporary file beside `executable`, syncs it and
// renames it over the executable: a crash leaves either the old file or the
// new one, never a mix. The new file keeps the old one's permissions.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> bytes);

}  // namespace app::update
