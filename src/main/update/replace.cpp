#include "main/update/replace.hpp"

#include <sys/stat.h>

#include "base/folder.hpp"
#include "base/posix_file.hpp"

namespace app::update {
namespace {

namespace fs = std::filesystem;

constexpr mode_t default_mode = 0755;

// The updater's words for the step of a replace that failed.
const char* failed_step(base::ReplaceFailure::Step step) {
  using Step = base::ReplaceFailure::Step;
  switch (step) {
    case Step::create: return "cannot create the new file";
    case Step::write:
    case Step::sync:
    case Step::close: return "cannot write the new file";
    case Step::rename: return "cannot put the new file in place";
    case Step::sync_folder: break;
  }
  return "cannot write the new file";
}

}  // namespace

std::expected<void, std::string> replace_executable(const fs::path& executable, std::span<const std::uint8_t> bytes) {
  struct stat old {};
  mode_t mode = ::stat(executable.c_str(), &old) == 0 ? (old.st_mode & 07777) : default_mode;
  base::Fd folder = base::open_parent(executable);
  if (folder.get() < 0) return std::unexpected(base::errno_text(failed_step(base::ReplaceFailure::Step::create)));
  auto replaced = base::replace_atomically(folder.get(), executable.filename().string(), bytes, mode);
  // Once the rename is done the new program is in place and runs at the next
  // start; a folder that could not be synced after it takes nothing back.
  if (!replaced && replaced.error().step != base::ReplaceFailure::Step::sync_folder)
    return std::unexpected(base::errno_text(failed_step(replaced.error().step), replaced.error().err));
  return {};
}

}  // namespace app::update
