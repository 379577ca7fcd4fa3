// The release build's start turns core dumps off, for the process and for
// every process it starts afterwards (WebKit's).
#include "main/core_dumps.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/processes.hpp"

namespace {

struct After {
  int dumpable = -1;
  rlimit core{};
  std::string child_limit;  // `ulimit -c` in a shell started afterwards
};

// Runs the start-up step in a child whose core limit starts at its hard
// limit, and reports what holds afterwards in it and in a process it starts.
After after_start(bool development_build) {
  int report[2];
  if (::pipe(report) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    app::limit_core_dumps(development_build);
    ::getrlimit(RLIMIT_CORE, &core);
    auto shell = support::run({"sh", "-c", "ulimit -c"});
    auto line = std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + " " + std::to_string(core.rlim_cur) + " " +
                std::to_string(core.rlim_max) + " " + shell.out;
    (void)!::write(report[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);

  After after;
  unsigned long long soft = 0, hard = 0;
  char limit[64] = "";
  if (std::sscanf(text.c_str(), "%d %llu %llu %63s", &after.dumpable, &soft, &hard, limit) == 4) {
    after.core = {static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    after.child_limit = limit;
  }
  return after;
}

TEST(CoreDumps, TheReleaseBuildTurnsThemOffForItselfAndEveryProcessItStarts) {
  After release = after_start(false);
  EXPECT_EQ(release.dumpable, 0);
  EXPECT_EQ(release.core.rlim_cur, 0u);
  EXPECT_EQ(release.core.rlim_max, 0u) << "a child could raise the limit again";
  EXPECT_EQ(release.child_limit, "0");
}

TEST(CoreDumps, TheDevelopmentBuildLeavesThemOn) {
  rlimit ours{};
  ::getrlimit(RLIMIT_CORE, &ours);
  if (ours.rlim_max == 0) GTEST_SKIP() << "core dumps are off for the tests themselves (hard limit 0)";
  After development = after_start(true);
  EXPECT_EQ(development.dumpable, 1);
  EXPECT_EQ(development.core.rlim_cur, ours.rlim_max);
  EXPECT_EQ(development.core.rlim_max, ours.rlim_max);
  EXPECT_NE(development.child_limit, "0");
  EXPECT_NE(development.child_limit, "");
}

}  // namespace
