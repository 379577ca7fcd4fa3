// Making the file of an interrupted recording valid again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "rec/file_sync.hpp"

namespace rec {

// Cuts a partly written block off the end, rewrites the header for the whole
// blocks that remain, syncs, and returns that data size. The old header is
// not trusted. A missing file is an error; it is never created.
std::expected<std::uint64_t, std::string> patch_header(const std::filesystem::path& path, const SyncFn& sync = {});

}  // namespace rec
