// The Xvfb display of scripts/with-services.sh, which the gui tests and the
// headless run use, admits only clients holding its cookie: anyone else on
// the machine could read the clipboard, take screenshots and type into it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace {

// Whether a client with this XAUTHORITY (none: unset) and HOME can open the display.
bool admitted(const std::optional<std::string>& xauthority, const std::string& home) {
  pid_t child = ::fork();
  if (child == 0) {
    if (xauthority) ::setenv("XAUTHORITY", xauthority->c_str(), 1);
    else ::unsetenv("XAUTHORITY");
    ::setenv("HOME", home.c_str(), 1);
    ::_exit(gdk_init_check(nullptr, nullptr) ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(TheHeadlessDisplay, AdmitsOnlyHoldersOfItsCookie) {
  const char* display = std::getenv("DISPLAY");
  const char* ours = std::getenv("XAUTHORITY");
  if (display == nullptr) GTEST_SKIP() << "needs a display (with-services.sh --x)";
  ASSERT_NE(ours, nullptr) << "with-services.sh --x exports the display's cookie file";

  support::TempDir elsewhere;  // a home without an .Xauthority
  auto other_cookie = (elsewhere.path() / "other").string();
  ASSERT_EQ(support::run({"xauth", "-q", "-f", other_cookie, "add", display, ".", "0123456789abcdef0123456789abcdef"})
                .code,
            0);

  EXPECT_TRUE(admitted(ours, elsewhere.path().string())) << "its own cookie";
  EXPECT_FALSE(admitted(std::nullopt, elsewhere.path().string())) << "no cookie";
  EXPECT_FALSE(admitted(other_cookie, elsewhere.path().string())) << "another cookie";
}

}  // namespace
