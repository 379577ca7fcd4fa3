// The opener: hands a URL to the program the desktop has chosen for it (the
// browser, the mail program, the settings). Registered once at start, like
// the shell's other plugins, and only used from the main thread.
#pragma once

#include <memory>
#include <string>

namespace base {

class Opener {
 public:
  virtual ~Opener() = default;
  // True when a program took the URL. Never goes through a shell.
  virtual bool open(const std::string& url) = 0;
};

// Registers the desktop's opener; done once, before the first command runs.
void install_opener(std::shared_ptr<Opener> opener);
// The registered opener, or null when none was registered.
std::shared_ptr<Opener> opener();

}  // namespace base
