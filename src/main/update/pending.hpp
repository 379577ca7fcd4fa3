// The update found by the start-up check, kept until the clinician installs it.
#pragma once

#include <string>

namespace app {

struct PendingUpdate {
  std::string version;
  std::string url;        // the package
  std::string signature;  // minisign signature text of the package
};

}  // namespace app
