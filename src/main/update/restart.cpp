/*
 * Finds the running program's file and replaces the process image with a given executable, passing
 * on the original arguments.
 */
#include "main/update/restart.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/posix_file.hpp"

namespace app::update {

// Linux marks the link's target as deleted once the file is replaced, so the path must be read
// before an update.
std::optional<std::filesystem::path> own_executable() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

std::string restart_with(const std::filesystem::path& executable) {
  // The kernel keeps the arguments this process started with, NUL-separated.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<char*> argv;
  // For "app", NUL, "-v", NUL the starts are 0 and 4, and the next position, 7, ends the loop.
  for (std::size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) {
    argv.push_back(cmdline.data() + at);
    // A last argument without a NUL must stop here: npos + 1 wraps to 0 and the loop would start
    // over.
    if (cmdline.find('\0', at) == std::string::npos) break;
  }
  std::string name = executable.string();
  if (argv.empty()) argv.push_back(name.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  // Reached only on failure, since a successful execv does not return.
  return base::errno_text("cannot start the new version");
}

}  // namespace app::update
