// The release build's start turns core dumps of the process off.
#include "main/core_dumps.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the start-up step in a child, which reports whether it is still dumpable.
int dumpable_after(bool development_build) {
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    app::limit_core_dumps(development_build);
    ::_exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(CoreDumps, TheReleaseBuildTurnsThemOffTheDevelopmentBuildLeavesThem) {
  EXPECT_EQ(dumpable_after(false), 0) << "release";
  EXPECT_EQ(dumpable_after(true), 1) << "development";
}

}  // namespace
