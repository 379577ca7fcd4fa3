// Whole files read and written as text, for tests.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& file);
// Replaces the file with `text`; the folder must exist.
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace support
