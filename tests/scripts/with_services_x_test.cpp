// The display of scripts/with-services.sh --x: its cookie never appears on a
// command line, where any user of the machine can read it, and the display
// still admits a client holding it and no other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/text_files.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A program of the same name, ahead on PATH, that logs its arguments and runs the real one.
void shim(const fs::path& dir, const std::string& name, const fs::path& log) {
  const auto real = support::run({"sh", "-c", "command -v " + name});
  ASSERT_EQ(real.code, 0) << name << " is not installed";
  const std::string path = real.out.substr(0, real.out.find('\n'));
  const auto file = dir / name;
  support::write_text(file, "#!/bin/sh\nprintf '" + name + " %s\\n' \"$*\" >>'" + log.string() + "'\nexec " + path +
                                " \"$@\"\n");
  fs::permissions(file, fs::perms::owner_all);
}

TEST(WithServicesDisplay, KeepsItsCookieOffEveryCommandLineAndAdmitsOnlyItsHolders) {
  support::TempDir dir;
  const auto bin = dir.path() / "bin", log = dir.path() / "argv.log";
  fs::create_directory(bin);
  for (const char* name : {"xauth", "Xvfb", "mcookie"}) shim(bin, name, log);

  const std::string inside =
      "xauth -f \"$XAUTHORITY\" list | awk '{print \"cookie \" $3}';"
      "if xdotool getdisplaygeometry >/dev/null 2>&1; then echo 'holder: admitted'; else echo 'holder: refused'; fi;"
      "if XAUTHORITY=/nonexistent xdotool getdisplaygeometry >/dev/null 2>&1; then echo 'other: admitted';"
      " else echo 'other: refused'; fi";
  const auto ran = support::run({"env", "PATH=" + bin.string() + ":" + std::getenv("PATH"), "bash",
                                 TEST_SOURCE_DIR "/scripts/with-services.sh", "--x", "--", "sh", "-c", inside},
                                60s);
  ASSERT_EQ(ran.code, 0) << ran.out;

  std::smatch cookie;
  ASSERT_TRUE(std::regex_search(ran.out, cookie, std::regex("cookie ([0-9a-f]{32})"))) << ran.out;
  EXPECT_NE(ran.out.find("holder: admitted"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("other: refused"), std::string::npos) << ran.out;

  const std::string argv = support::read_text(log);
  for (const char* ran_here : {"mcookie", "xauth -q -f", "Xvfb -displayfd"})
    EXPECT_NE(argv.find(ran_here), std::string::npos) << ran_here << " did not run through its shim:\n" << argv;
  EXPECT_EQ(argv.find(cookie[1].str()), std::string::npos) << argv;
}

}  // namespace
