// The release build's start removes what would ask WebKit for an inspector
// or a debugging channel, and nothing else; the development build keeps it.
// (Run for real, with WebKit, by scripts/check-debug-channels.sh.)
#include "main/debug_channels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// A rendering workaround a user may need, which opens nothing.
constexpr const char* unrelated = "WEBKIT_DISABLE_COMPOSITING_MODE";

void set_all() {
  for (std::string_view name : app::debugging_variables) ::setenv(std::string(name).c_str(), "127.0.0.1:9223", 1);
  ::setenv(unrelated, "1", 1);
}

TEST(DebugChannels, TheReleaseBuildRemovesEachVariableAndTheDevelopmentBuildKeepsThem) {
  for (bool development : {false, true}) {
    set_all();
    app::close_debugging_channels(development);
    for (std::string_view name : app::debugging_variables)
      EXPECT_EQ(std::getenv(std::string(name).c_str()) != nullptr, development) << name << " " << development;
    EXPECT_NE(std::getenv(unrelated), nullptr) << development;
  }
  for (const char* name : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"})
    EXPECT_NE(std::ranges::find(app::debugging_variables, name), app::debugging_variables.end()) << name;
}

}  // namespace
