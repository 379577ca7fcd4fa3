// Deleting inside the visits folder without ever following a symbolic link:
// a link planted in the store deletes itself, never what it points at.
#pragma once

#include <filesystem>
#include <string_view>

namespace store {

// Removes `path` and, when it is a real folder, everything in it. A symbolic
// link is removed as a link. True when nothing is left.
bool remove_tree(const std::filesystem::path& path);

// Removes the file `name` inside `folder`, but only when `folder` itself is
// a real folder and not a link to one elsewhere. True when nothing is left.
bool remove_in_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace store
