// Making the file of an interrupted recording valid again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/posix_file.hpp"

namespace rec {

// Cuts a partly written block off the end, rewrites the header for the whole
// blocks that remain, syncs, and returns that data size. The old header is
// not trusted. A missing file is an error; it is never created. Only a
// regular file with no other name is repaired: a symbolic or hard link in its
// place is an error and neither it nor what it points at is touched.
std::expected<std::uint64_t, std::string> patch_header(const std::filesystem::path& path,
                                                       const base::SyncFn& sync = {});
// The same for the file `name` of the folder open as `folder`.
std::expected<std::uint64_t, std::string> patch_header(int folder, std::string_view name,
                                                       const base::SyncFn& sync = {});

}  // namespace rec
