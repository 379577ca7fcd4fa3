// The real executable, started the way a clinician starts it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string binary = std::string(TEST_BINARY_DIR) + "/tallowmere";

struct Started {
  pid_t pid;
  int stderr_fd;
};

// Ends a copy the test left running when an assertion returned early: a surviving
// copy would hold the application's name and turn every later window test away.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Starts the application with HOME and the XDG folders inside `root`.
Started start_app(const fs::path& root, std::vector<std::string> args = {}, bool display = true) {
  for (const char* dir : {"home/.local/share", "home/.cache", "home/.config"}) fs::create_directories(root / dir);
  int err[2];
  EXPECT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    if (!display) unsetenv("DISPLAY");
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(err[1]);
  return {pid, err[0]};
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The exit status, or -1 when the process did not end within `limit`.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the child has ended, leaving it to be reaped by whoever waits for its status.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// Whether the process shows a mapped window titled "Tallowmere" within 15 s.
// Without --all xdotool takes any one condition, and another copy's window would do.
// One search can die of an X error when a window goes away under it while the
// engine starts, so a failed search is asked again rather than taken as the answer.
bool shows_main_window(pid_t pid) {
  std::string command = "xdotool search --onlyvisible --all --pid " + std::to_string(pid) +
                        " --name '^Tallowmere$' >/dev/null 2>&1";
  auto end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < end) {
    if (std::system(command.c_str()) == 0) return true;
    if (has_exited(pid)) return false;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(App, StartsInAnEmptyHomeShowsMainAndCreatesNoVisitsFolder) {
  support::TempDir root;
  Started app = start_app(root.path());
  Reaper reaper{app.pid};
  EXPECT_TRUE(shows_main_window(app.pid));
  fs::path data = root.path() / "home/.local/share/com.wendfieldworks.tallowmere";
  EXPECT_FALSE(fs::exists(data / "visits"));
  kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, 10s), 0);
  EXPECT_FALSE(fs::exists(data / "visits"));
  // Nothing of the pages' console or the engine's chatter that could carry page text.
  EXPECT_EQ(read_all(app.stderr_fd).find("Tallowmere failed"), std::string::npos);
}

TEST(App, SigtermWhileIdleExitsWithZeroFiveTimesInARow) {
  for (int run = 0; run < 5; ++run) {
    support::TempDir root;
    Started app = start_app(root.path());
    Reaper reaper{app.pid};
    ASSERT_TRUE(shows_main_window(app.pid)) << "run " << run;
    kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_exit(app.pid, 10s), 0) << "run " << run;
    close(app.stderr_fd);
  }
}

TEST(App, StartFailuresSaySoAndExitNonZero) {
  support::TempDir root;
  Started unknown = start_app(root.path(), {"--bogus"});
  EXPECT_EQ(wait_exit(unknown.pid, 10s), 2);
  EXPECT_EQ(read_all(unknown.stderr_fd), "Tallowmere failed to start: unknown argument --bogus\n");

  Started headless = start_app(root.path(), {}, /*display=*/false);
  EXPECT_EQ(wait_exit(headless.pid, 10s), 1);
  EXPECT_NE(read_all(headless.stderr_fd).find("Tallowmere failed to start: cannot open the display"),
            std::string::npos);
}

}  // namespace
