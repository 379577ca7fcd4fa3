// Reaching the files of a visit folder without ever following a link. The
// folder is opened as itself (a link in its place is refused) and each file
// is opened through that descriptor, refused when it is a symbolic link,
// anything but a regular file, or a file with more than one name (a hard
// link): a link planted in the store is never read, truncated or written
// through, and a FIFO never blocks a reader.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/posix_file.hpp"

namespace base {

// Every file the store and the recorder create: the owner's alone, whatever
// the umask, so a copy taken out of the store keeps it private.
inline constexpr mode_t owner_only_file = 0600;

// The folder at `path`, its last step not followed. -1 with errno on failure
// (ELOOP or ENOTDIR for a link).
Fd open_folder(const std::filesystem::path& path);

// The folder holding `path`, followed as given: for a path named by a person.
Fd open_parent(const std::filesystem::path& path);

// The regular file `name` in the folder open as `folder`, with `flags` as for
// open(2); a file it creates is owner-only, and O_TRUNC empties only a file
// that passed. -1 with errno on failure: ELOOP for a symbolic link, EMLINK
// for a file with more than one name, EISDIR for a folder, EINVAL for
// anything else not a regular file.
Fd open_in(int folder, std::string_view name, int flags);

// `name` in `folder` is there as a regular file of its own (not a link of
// either kind).
bool is_file_in(int folder, std::string_view name);

}  // namespace base
