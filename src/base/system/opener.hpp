// The opener: hands a URL to the program the desktop has chosen for it (the
// browser, the mail program, the settings). Reached through the application
// handle, and only used from the main thread.
#pragma once

#include <string>

namespace base {

class Opener {
 public:
  virtual ~Opener() = default;
  // True when a program took the URL. Never goes through a shell.
  virtual bool open(const std::string& url) = 0;
};

}  // namespace base
