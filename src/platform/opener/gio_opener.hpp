// The opener on GIO: the desktop's default handler for a URL's scheme
// (mimeapps.list), launched directly, never through a shell. Main thread.
#pragma once

#include <string>

#include "base/system/opener.hpp"

namespace platform {

class GioOpener final : public base::Opener {
 public:
  bool open(const std::string& url) override;
};

}  // namespace platform
