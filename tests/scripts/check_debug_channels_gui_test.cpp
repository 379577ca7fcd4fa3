// scripts/check-debug-channels.sh, the check the test command runs on the
// release executable, tried on the development build, which keeps the
// variables for a developer's inspector and leaves core dumps on: every
// property must be seen failing there, so that the release's pass means
// something. (The release build is not at hand here: the test command
// builds it later and runs the same check on it.)
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/processes.hpp"

namespace {

using namespace std::chrono_literals;

TEST(CheckDebugChannels, FailsTheDevelopmentBuildOnEveryProperty) {
  auto ran = support::run(
      {"bash", TEST_SOURCE_DIR "/scripts/check-debug-channels.sh", TEST_BINARY_DIR "/tallowmere"}, 110s);
  EXPECT_EQ(ran.code, 1) << ran.out;
  std::vector<std::string> properties = {": no process listens on TCP", ": nothing answers on 127.0.0.1:",
                                         ": no process it started was given the variables"};
  // Where the hard limit is zero no build can dump a core.
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  if (core.rlim_max != 0) properties.push_back(": every process dumps no core");
  for (const char* variable : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
    for (const std::string& property : properties) {
      EXPECT_NE(ran.out.find(std::string("FAILED   ") + variable + property), std::string::npos)
          << variable << property << "\n"
          << ran.out;
    }
  }
}

}  // namespace
