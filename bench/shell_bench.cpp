// Time from exec to both documents loaded, the application against a bare
// WebKitGTK program loading the same two documents from a custom scheme, run
// interleaved in one session; then the idle resident memory of each one's own
// process (web and network processes not counted).
//
//   shell_bench [RUNS]     (needs DISPLAY; run it under scripts/with-services.sh --x --keyring)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto load_limit = 30s;
constexpr auto idle_settle = 2s;
constexpr double target_ratio = 1.3;

// rss_kib holds -1 when the figure could not be read, and that value goes into the median like any
// other.
struct Sample {
  double load_ms;
  long rss_kib;
};

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The line reads like "VmRSS:   123456 kB". strtol starts after the 6 characters of the label,
  // skips the blanks and stops at the unit, giving 123456.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Each run gets its own empty HOME, so neither program finds a warm cache.
void fresh_home(const fs::path& root) {
  for (const char* dir : {"home/.local/share", "home/.cache", "home/.config"}) fs::create_directories(root / dir);
  // These change the benchmark's own environment, which the child inherits at fork. The next run
  // overwrites them, so they hold for one run at a time.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
}

// Starts one program and waits on a pipe for its report of being loaded. The child learns the
// descriptor's number from the environment. The result is empty when the pipe cannot be made or
// nothing happens on it within load_limit.
std::optional<Sample> measure(const std::vector<std::string>& argv, const fs::path& scratch) {
  static int run = 0;
  // The counter runs across both programs, so no two calls share a folder: the warm-ups take 0 and
  // 1, the counted runs start at 2.
  fresh_home(scratch / std::to_string(run++));
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  // Taken before fork, so process creation, exec and dynamic loading all count towards the load
  // time.
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    // The copy survives execv while both original ends close there, so the program inherits just
    // this one end of the pipe.
    int report = dup(pipe_fds[1]);  // without O_CLOEXEC
    setenv("TALLOWMERE_BENCH_FD", std::to_string(report).c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(pipe_fds[1]);
  pollfd ready{pipe_fds[0], POLLIN, 0};
  // poll takes milliseconds, so 30 s becomes 30000. A timeout gives 0 and an error -1, and either
  // leaves loaded false.
  bool loaded = poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(load_limit).count())) == 1;
  // Read before the settling pause below, which would otherwise add 2000 ms to each figure.
  auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(pipe_fds[0]);
  std::optional<Sample> sample;
  if (loaded) {
    std::this_thread::sleep_for(idle_settle);
    sample = Sample{elapsed, rss_kib(child)};
  }
  kill(child, SIGTERM);
  int status = 0;
  // Waits until the child is gone, so that it neither stays a zombie nor competes with the next
  // run.
  waitpid(child, &status, 0);
  return sample;
}

// Sorts its own copy, so the caller's samples keep their order. With 11 values it takes index 5,
// the true middle; with an even count the upper of the two middle ones, index 2 of 4.
double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 11;
  fs::path here = fs::canonical("/proc/self/exe").parent_path();
  std::vector<std::string> app{(here / "shell_bench_app").string()};
  std::vector<std::string> bare{(here / "bare_webview").string(), std::string(TALLOWMERE_DIST_DIR)};
  fs::path scratch = fs::temp_directory_path() / ("shell-bench-" + std::to_string(getpid()));

  std::vector<double> app_ms, bare_ms, app_rss, bare_rss;
  // One warm-up of each, so the file cache treats both alike.
  measure(app, scratch);
  measure(bare, scratch);
  for (int i = 0; i < runs; ++i) {
    // The order flips each round: application then bare for i = 0, bare then application for i =
    // 1. A slow drift of the machine then weighs on both about equally.
    for (bool is_app : {i % 2 == 0, i % 2 != 0}) {
      auto sample = measure(is_app ? app : bare, scratch);
      if (!sample) {
        std::fprintf(stderr, "%s did not load both documents\n", is_app ? "the application" : "the bare program");
        // The overload with an error code does not throw on a file system error, so a failed
        // clean-up cannot hide the result.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
      }
      (is_app ? app_ms : bare_ms).push_back(sample->load_ms);
      (is_app ? app_rss : bare_rss).push_back(static_cast<double>(sample->rss_kib));
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  double ratio = median(app_ms) / median(bare_ms);
  std::printf("exec to both documents loaded, median of %d runs each:\n", runs);
  std::printf("  application   %8.1f ms\n", median(app_ms));
  std::printf("  bare WebKitGTK %7.1f ms\n", median(bare_ms));
  std::printf("  ratio          %7.2fx (target at most %.1fx): %s\n", ratio, target_ratio,
              ratio <= target_ratio ? "met" : "MISSED");
  std::printf("idle resident memory of the program's own process, median:\n");
  std::printf("  application   %8.0f KiB\n", median(app_rss));
  std::printf("  bare WebKitGTK %7.0f KiB\n", median(bare_rss));
  return ratio <= target_ratio ? 0 : 1;
}
