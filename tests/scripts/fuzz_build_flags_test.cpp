// The fuzz build runs its targets under AddressSanitizer: the release
// hardening stays out of it, as it does from the sanitizer builds, since
// FORTIFY's wrappers would check copies before the sanitizer sees them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/answer.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/text_files.hpp"

namespace {

using namespace std::chrono_literals;

TEST(TheFuzzBuild, IsConfiguredWithoutTheReleaseHardening) {
  if (support::run({"sh", "-c", "command -v clang++-16"}).code != 0) GTEST_SKIP() << "the fuzz build needs clang++-16";
  support::TempDir dir;
  const auto build = dir.path() / "fuzz";
  const auto configured = support::run({"env", "CC=clang-16", "CXX=clang++-16", "cmake", "-S", TEST_SOURCE_DIR, "-B",
                                        build.string(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                                        "-DTALLOWMERE_FUZZ=ON"},
                                       100s);
  ASSERT_EQ(configured.code, 0) << configured.out;

  const auto commands = base::Json::parse(support::read_text(build / "compile_commands.json"), nullptr, false);
  ASSERT_TRUE(commands.is_array() && !commands.empty());
  std::set<std::string> hardening;  // of any file's command
  for (const auto& entry : commands) {
    const std::string command = entry.value("command", "");
    EXPECT_NE(command.find("-fsanitize=address"), std::string::npos) << "not a fuzz build's command: " << command;
    for (const char* flag : {"_FORTIFY_SOURCE", "-fstack-protector", "-fstack-clash-protection", "-fcf-protection",
                             "_GLIBCXX_ASSERTIONS"})
      if (command.find(flag) != std::string::npos) hardening.insert(flag);
  }
  EXPECT_EQ(hardening, std::set<std::string>{});
  const std::string ninja = support::read_text(build / "build.ninja");
  ASSERT_FALSE(ninja.empty());
  EXPECT_EQ(ninja.find("-z,relro"), std::string::npos);
}

}  // namespace
