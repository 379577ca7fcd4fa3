// The whole application as a clinician runs it: the development build in
// WebKitGTK, driven through WebKitWebDriver, signed in to the stand-in seeded
// with a large clinic, recording from a virtual microphone on the private
// PulseAudio with both windows shown. Prints, each beside its goal:
//   - a full redraw of the main window's visit list (median of 20);
//   - the CPU time of the core and its WebKit processes over 60 s, idle and
//     while recording, as a share of one core;
//   - the memory (RSS and PSS) of the same processes when a recording starts
//     and after it has run for ten minutes, with the figures of every minute.
// Exits 1 when a goal is missed.
//
//   scripts/with-services.sh --x --keyring --pulse -- build/<dir>/app_bench [options]
//     --minutes N   how long the recording runs for the memory figure (default 10)
//     --window S    seconds of each CPU window (default 60)
//     --runs N      redraws measured (default 20)
//     --seed N      patients and visits added to the stand-in's clinic (default 2000)
//     --reduced-motion   the desktop asks for reduced motion (the pages' endless
//                   animations stand still), to see what those animations cost
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/answer.hpp"
#include "support/webdriver.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using app::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double frame_ms = 16.0;
constexpr double cpu_goal = 0.03;
constexpr double growth_goal_mb = 5.0;
constexpr int warmup_redraws = 3;
constexpr auto settle = 10s;
constexpr const char* demo_email = "demo@tallowmere.example";
constexpr const char* demo_password = "tallowmere-demo";

struct Options {
  int minutes = 10;
  int window_s = 60;
  int runs = 20;
  int seed = 2000;
  bool reduced_motion = false;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--reduced-motion") {
      o.reduced_motion = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    int value = std::atoi(argv[++i]);
    if (value <= 0) return std::nullopt;
    if (flag == "--minutes") o.minutes = value;
    else if (flag == "--window") o.window_s = value;
    else if (flag == "--runs") o.runs = value;
    else if (flag == "--seed") o.seed = value;
    else return std::nullopt;
  }
  return o;
}

// A child started with posix_spawn in a process group of its own, ended
// with that group.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv, int out_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    end();
    pid_ = std::exchange(other.pid_, -1);
    return *this;
  }
  ~Child() { end(); }
  pid_t pid() const { return pid_; }
  void end() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// What `argv` prints, run to its end.
std::string output_of(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Child child(argv, fds[1]);
  close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child.pid(), nullptr, 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The stand-in as a process of its own, its clinic seeded.
struct Standin {
  Child child;
  std::string url;

  explicit Standin(int seed) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string counts = std::to_string(seed) + "," + std::to_string(seed);
    child = Child({STANDIN_EXE, "--port", "0", "--seed", counts}, fds[1]);
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    const std::string prefix = "listening on ";
    if (line.starts_with(prefix)) url = line.substr(prefix.size());
  }
};

// A virtual microphone made the default source, fed a tone whose loudness
// swells and falls, so the meters move as with speech. Unloads its modules.
class VirtualMic {
 public:
  VirtualMic() {
    for (auto args : {std::vector<std::string>{"module-null-sink", "sink_name=micfeed", "rate=48000", "channels=1"},
                      std::vector<std::string>{"module-virtual-source", "source_name=vmic", "master=micfeed.monitor"}}) {
      args.insert(args.begin(), {"pactl", "load-module"});
      std::string id = output_of(args);
      if (!id.empty()) modules_.push_back(id);
    }
    output_of({"pactl", "set-default-source", "vmic"});
    feed_ = Child({"sh", "-c",
                   "sox -q -n -r 48000 -c 1 -b 16 -e signed -t raw - synth 7200 sine 440 tremolo 0.7 90 vol 0.5 | "
                   "pacat --playback --raw --device=micfeed --rate=48000 --channels=1 --format=s16le "
                   "--latency-msec=30"});
  }
  ~VirtualMic() {
    feed_.end();
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) output_of({"pactl", "unload-module", *it});
  }
  bool ok() const { return modules_.size() == 2 && feed_.pid() > 0; }

 private:
  std::vector<std::string> modules_;
  Child feed_;
};

// ---- the application's processes, from /proc ----

struct Proc {
  pid_t pid;
  pid_t parent;
  std::string name;
  double cpu_s;  // user + system
};

std::vector<Proc> all_processes() {
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<Proc> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string dir = entry.path().filename();
    if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    // Fields from the state on: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime.
    std::string state;
    long parent = 0, skip = 0;
    unsigned long long utime = 0, stime = 0;
    rest >> state >> parent;
    for (int i = 0; i < 9; ++i) rest >> skip;
    rest >> utime >> stime;
    out.push_back({std::stoi(dir), static_cast<pid_t>(parent), line.substr(open + 1, close - open - 1),
                   static_cast<double>(utime + stime) / tick});
  }
  return out;
}

// The running application (our own descendant running the app's binary)
// and every process below it: the core and its WebKit processes.
std::vector<Proc> app_processes() {
  auto all = all_processes();
  std::map<pid_t, std::vector<const Proc*>> children;
  for (const Proc& p : all) children[p.parent].push_back(&p);
  const fs::path app_exe = fs::weakly_canonical(TALLOWMERE_EXE);
  std::vector<const Proc*> mine{}, todo{};
  for (const Proc* c : children[getpid()]) todo.push_back(c);
  const Proc* root = nullptr;
  while (!todo.empty() && root == nullptr) {
    const Proc* p = todo.back();
    todo.pop_back();
    std::error_code ignored;
    if (fs::read_symlink("/proc/" + std::to_string(p->pid) + "/exe", ignored) == app_exe) root = p;
    for (const Proc* c : children[p->pid]) todo.push_back(c);
  }
  if (root == nullptr) return {};
  std::vector<Proc> tree;
  todo = {root};
  while (!todo.empty()) {
    const Proc* p = todo.back();
    todo.pop_back();
    tree.push_back(*p);
    for (const Proc* c : children[p->pid]) todo.push_back(c);
  }
  return tree;
}

// "core" for the application's own process, else the process's name.
std::string role(const Proc& p, const std::vector<Proc>& tree) { return p.pid == tree.front().pid ? "core" : p.name; }

struct CpuShare {
  double total = 0;
  std::map<std::string, double> by_role;
};

// The share of one core the application used over `window`.
CpuShare cpu_over(std::chrono::seconds window) {
  auto before = app_processes();
  auto start = Clock::now();
  std::this_thread::sleep_for(window);
  auto after = app_processes();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::map<pid_t, double> used;
  for (const Proc& p : before) used[p.pid] = -p.cpu_s;
  CpuShare share;
  if (after.empty()) return share;
  for (const Proc& p : after) {
    // A process that started meanwhile counts from zero.
    double seconds = p.cpu_s + (used.contains(p.pid) ? used[p.pid] : 0.0);
    share.total += seconds / wall;
    share.by_role[role(p, after)] += seconds / wall;
  }
  return share;
}

struct Memory {
  double rss_mb = 0, pss_mb = 0;
  std::map<std::string, std::pair<double, double>> by_role;
};

Memory memory_now() {
  auto tree = app_processes();
  Memory m;
  for (const Proc& p : tree) {
    std::ifstream rollup("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
    double rss = 0, pss = 0;
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Rss:")) rss = std::strtod(line.c_str() + 4, nullptr) / 1024;
      if (line.starts_with("Pss:")) pss = std::strtod(line.c_str() + 4, nullptr) / 1024;
    }
    m.rss_mb += rss;
    m.pss_mb += pss;
    auto& [r, s] = m.by_role[role(p, tree)];
    r += rss;
    s += pss;
  }
  return m;
}

// ---- the pages, through WebDriver ----

class Pages {
 public:
  explicit Pages(support::WebDriverSession& driver) : driver_(driver) {}

  // Makes the window that shows `page` ("main.html", "index.html") current.
  bool use(std::string_view page) {
    auto handles = support::webdriver_request("GET", driver_.session() + "/window/handles");
    if (!handles) return false;
    for (const Json& handle : (*handles)["value"]) {
      support::webdriver_request("POST", driver_.session() + "/window", {{"handle", handle}});
      Json path = driver_.execute("return location.pathname");
      if (path.is_string() && path.get<std::string>().ends_with(page)) return true;
    }
    return false;
  }

  // Moves the current window; a hidden window is shown by it.
  void place(int x, int y) { support::webdriver_request("POST", driver_.session() + "/window/rect", {{"x", x}, {"y", y}}); }

  bool wait_until(const std::string& script, std::chrono::seconds limit = 30s) {
    auto end = Clock::now() + limit;
    do {
      if (driver_.execute(script) == Json(true)) return true;
      std::this_thread::sleep_for(200ms);
    } while (Clock::now() < end);
    return false;
  }

  Json run(const std::string& script) { return driver_.execute(script); }

  bool click(const std::string& css) {
    auto found = support::webdriver_request("POST", driver_.session() + "/element",
                                            {{"using", "css selector"}, {"value", css}});
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return false;
    std::string id = (*found)["value"].begin().value().get<std::string>();
    support::webdriver_request("POST", driver_.session() + "/element/" + id + "/click", Json::object());
    return true;
  }

  void type(const std::string& css, const std::string& text) {
    auto found = support::webdriver_request("POST", driver_.session() + "/element",
                                            {{"using", "css selector"}, {"value", css}});
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return;
    std::string id = (*found)["value"].begin().value().get<std::string>();
    support::webdriver_request("POST", driver_.session() + "/element/" + id + "/value", {{"text", text}});
  }

 private:
  support::WebDriverSession& driver_;
};

// Redraws the main window's whole content (the sidebar, the visit list and
// the detail pane) as every handler does, on a fresh frame, with the style
// and layout the redraw forces: its time on the page's clock, and the time
// until the next frame begins.
constexpr const char* redraw_script =
    "const { S, render } = await import('./runtime.js');"
    "S.page = 'visits'; S.filter = 'all';"
    "const frame = () => new Promise((r) => requestAnimationFrame(r));"
    "await frame();"
    "const t0 = performance.now();"
    "render();"
    "document.body.getBoundingClientRect();"
    "const t1 = performance.now();"
    "await frame();"
    "const t2 = performance.now();"
    "return { work: t1 - t0, frame: t2 - t0, rows: document.querySelectorAll('.list-pane .item').length,"
    "         visits: S.visits.length, patients: S.patients.length };";

// The same redraw alone, for its CPU time.
constexpr const char* bare_redraw_script =
    "const { render } = await import('./runtime.js');"
    "render();"
    "document.body.getBoundingClientRect();"
    "return true;";

// CPU time (ns) of the main thread of each WebKit web process: the thread
// that runs the pages' script, style and layout.
std::map<pid_t, double> web_main_threads_ns() {
  std::map<pid_t, double> out;
  for (const Proc& p : app_processes()) {
    if (!p.name.starts_with("WebKitWebProces")) continue;
    std::ifstream schedstat("/proc/" + std::to_string(p.pid) + "/task/" + std::to_string(p.pid) + "/schedstat");
    double ns = 0;
    if (schedstat >> ns) out[p.pid] = ns;
  }
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

void print_roles(const CpuShare& share) {
  std::printf("     ");
  for (const auto& [name, value] : share.by_role) std::printf("  %s %.2f%%", name.c_str(), value * 100);
  std::printf("\n");
}

void print_memory(const char* label, const Memory& m) {
  std::printf("  %-22s RSS %7.1f MB  PSS %7.1f MB  (", label, m.rss_mb, m.pss_mb);
  bool first = true;
  for (const auto& [name, v] : m.by_role) {
    std::printf("%s%s %.1f/%.1f", first ? "" : ", ", name.c_str(), v.first, v.second);
    first = false;
  }
  std::printf(")\n");
}

void print_machine() {
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("machine: %ld cores, load average %.2f %.2f %.2f\n", sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1],
              load[2]);
}

int fail(const char* why) {
  std::fprintf(stderr, "app_bench: %s\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options)
    return fail("usage: app_bench [--minutes N] [--window SECONDS] [--runs N] [--seed N] [--reduced-motion]");
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return fail("run it under scripts/with-services.sh --x --keyring --pulse");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const auto window = std::chrono::seconds(options->window_s);

  Standin standin(options->seed);
  if (standin.url.empty()) return fail("the stand-in did not start");
  VirtualMic mic;
  if (!mic.ok()) return fail("the virtual microphone could not be made");

  const fs::path home = fs::temp_directory_path() / ("app-bench-" + std::to_string(getpid()));
  for (const char* dir : {".local/share", ".cache", ".config/gtk-3.0"}) fs::create_directories(home / dir);
  // WebKitGTK answers prefers-reduced-motion from GTK's animation setting.
  if (options->reduced_motion) std::ofstream(home / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
  support::WebDriverSession driver;
  auto failed = driver.start({.binary = TALLOWMERE_EXE,
                              .home = home,
                              .environment = {{"TALLOWMERE_SERVICE_URL", standin.url},
                                              {"GIO_USE_VFS", "local"},
                                              {"NO_AT_BRIDGE", "1"}},
                              .unset = {"XDG_CURRENT_DESKTOP"},
                              .log = home / "driver.log"});
  struct Cleanup {
    support::WebDriverSession& driver;
    fs::path home;
    ~Cleanup() {
      driver.stop();
      std::error_code ignored;
      fs::remove_all(home, ignored);
    }
  } cleanup{driver, home};
  if (failed) return fail(failed->c_str());
  // A redraw of the whole clinic on a loaded machine outlasts the default 30 s.
  support::webdriver_request("POST", driver.session() + "/timeouts", {{"script", 600000}});
  Pages pages(driver);

  // Signed in through the form; the list holds the whole clinic.
  if (!pages.use("main.html") || !pages.wait_until("return document.querySelector('#signIn') !== null"))
    return fail("no sign-in form");
  pages.run("localStorage.setItem('welcomed', '1'); localStorage.setItem('micPrimed', '1'); return true;");
  pages.type("#email", demo_email);
  pages.type("#password", demo_password);
  pages.click("#signIn");
  const std::string listed = "return document.querySelectorAll('.list-pane .item').length >= " +
                             std::to_string(options->seed);
  if (!pages.wait_until(listed, 60s)) return fail("the visit list never showed the seeded clinic");
  pages.place(0, 0);
  if (!pages.use("index.html")) return fail("no pop-over");
  pages.place(900, 0);
  if (!pages.wait_until("return document.visibilityState === 'visible'")) return fail("the pop-over stayed hidden");
  pages.use("main.html");
  std::this_thread::sleep_for(settle);

  print_machine();
  std::printf("app: %s%s\n", TALLOWMERE_EXE, options->reduced_motion ? " (the desktop asks for reduced motion)" : "");

  // 1. The redraw.
  // The page's clock counts time the thread waited for a core on a loaded
  // machine; the thread's own CPU time does not. Both are printed.
  std::vector<double> work, frames, cpu;
  Json redraw;
  for (int i = 0; i < warmup_redraws + options->runs; ++i) {
    redraw = pages.run(redraw_script);
    if (!redraw.is_object() || !redraw["work"].is_number())
      return fail(("the redraw could not be measured: " + redraw.dump()).c_str());
    auto before = web_main_threads_ns();
    pages.run(bare_redraw_script);
    auto after = web_main_threads_ns();
    double most = 0;
    for (const auto& [pid, ns] : after)
      if (before.contains(pid)) most = std::max(most, (ns - before[pid]) / 1e6);
    if (i < warmup_redraws) continue;
    work.push_back(redraw["work"].get<double>());
    frames.push_back(redraw["frame"].get<double>());
    cpu.push_back(most);
  }
  const double redraw_ms = median(work), redraw_cpu_ms = median(cpu);
  std::printf("\nfull redraw of the main window, visit list of %d rows (%d visits, %d patients), median of %zu:\n",
              redraw.value("rows", 0), redraw.value("visits", 0), redraw.value("patients", 0), work.size());
  std::printf("  CPU time of the page's thread %7.1f ms   goal <= %.0f ms   ratio %.2f: %s\n", redraw_cpu_ms, frame_ms,
              redraw_cpu_ms / frame_ms, verdict(redraw_cpu_ms <= frame_ms).c_str());
  std::printf("  on the page's clock           %7.1f ms   (min %.1f, max %.1f)\n", redraw_ms,
              *std::ranges::min_element(work), *std::ranges::max_element(work));
  std::printf("  from its frame to the next    %7.1f ms\n", median(frames));

  // 2. CPU: idle, then recording.
  std::this_thread::sleep_for(2s);
  std::printf("\nCPU of the whole application (core and WebKit processes), share of one core over %d s, "
              "both windows shown:\n", options->window_s);
  CpuShare idle = cpu_over(window);
  std::printf("  idle       %6.2f%%\n", idle.total * 100);
  print_roles(idle);

  if (!pages.wait_until("return document.getElementById('start') !== null")) return fail("no Start button");
  pages.click("#start");
  if (!pages.wait_until("return document.getElementById('sideStop') !== null", 120s))
    return fail("the recording did not start");
  if (!pages.use("index.html") || !pages.wait_until("return document.getElementById('stop') !== null"))
    return fail("the pop-over does not show the recording");
  pages.use("main.html");
  std::this_thread::sleep_for(settle);
  const Memory start = memory_now();
  const auto recording_since = Clock::now();

  CpuShare recording = cpu_over(window);
  std::printf("  recording  %6.2f%%   goal <= %.0f%%   ratio %.2f: %s\n", recording.total * 100, cpu_goal * 100,
              recording.total / cpu_goal, verdict(recording.total <= cpu_goal).c_str());
  print_roles(recording);
  std::printf("  recording / idle: %.2fx\n", idle.total > 0 ? recording.total / idle.total : 0.0);

  // 3. Memory over the recording, one line a minute.
  std::printf("\nmemory of the core and its WebKit processes (MB, per process: RSS/PSS) over %d min of recording:\n",
              options->minutes);
  print_memory("at the start", start);
  Memory last = start;
  for (int minute = 1; minute <= options->minutes; ++minute) {
    std::this_thread::sleep_until(recording_since + std::chrono::minutes(minute));
    last = memory_now();
    char label[32];
    std::snprintf(label, sizeof label, "after %d min", minute);
    print_memory(label, last);
  }
  const bool still = pages.run("return document.getElementById('sideStop') !== null") == Json(true);
  const double rss_growth = last.rss_mb - start.rss_mb, pss_growth = last.pss_mb - start.pss_mb;
  const bool memory_met = std::max(rss_growth, pss_growth) < growth_goal_mb;
  std::printf("  growth                 RSS %+7.1f MB  PSS %+7.1f MB   goal < %.0f MB   ratio %.2f: %s%s\n", rss_growth,
              pss_growth, growth_goal_mb, std::max(rss_growth, pss_growth) / growth_goal_mb,
              verdict(memory_met).c_str(), still ? "" : " (the recording had stopped!)");
  print_machine();

  const bool met = redraw_cpu_ms <= frame_ms && recording.total <= cpu_goal && memory_met && still;
  return met ? 0 : 1;
}
