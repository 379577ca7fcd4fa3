// The whole application as a clinician runs it, each figure printed beside
// its goal from one run: the development build in WebKitGTK, driven through
// WebKitWebDriver, signed in to the stand-in seeded with a large clinic
// (2,000 visits and 2,000 patients), recording from a virtual microphone on
// the private PulseAudio.
//   - redraws of the main window: CPU time of the page's thread, style and
//     layout included, for a typed character, an opened visit, one changed
//     row, nothing changed, a first draw after sign-in and a filter change
//     (medians);
//   - the CPU of the core and its WebKit processes as a share of one core,
//     idle and while recording, per window state (both hidden; the main
//     window shown without the focus; focused; both shown), in rounds
//     interleaved with two reference pages (a bare page, and one 110 px
//     element bobbing); medians of the rounds; all of it again with the
//     desktop asking for reduced motion; beside each state, how often the
//     core's threads woke, by thread, and whether the page's decoration rests;
//   - the private memory (USS) of the same processes over a recording.
// Exits 1 when a goal is missed.
//
//   scripts/with-services.sh --x --keyring --pulse -- build/<dir>/app_bench [options]
//     --minutes N   how long the recording runs for the memory figure (default
//                   10, the goal's; a shorter run says so beside the figure)
//     --window S    seconds of each CPU window (default 15)
//     --rounds N    rounds of each window state and reference (default 3)
//     --runs N      redraws measured per kind (default 10)
//     --seed N      patients and visits added to the stand-in's clinic (default 2000)
//     --app PATH    the application to measure (default: this build's)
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/answer.hpp"
#include "support/webdriver.hpp"

// Last: Xlib defines short macros (None, Status, True) that nothing after may meet.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using base::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double frame_ms = 16.0;
constexpr double first_draw_ms = 100.0;
constexpr double growth_goal_mb = 5.0;
constexpr int goal_minutes = 10;
constexpr int warmup_redraws = 2;
constexpr auto settle = 4s;
// How long a fresh run rests after sign-in before its first measurement.
constexpr auto after_sign_in = 45s;
constexpr const char* demo_email = "demo@tallowmere.example";
constexpr const char* demo_password = "tallowmere-demo";

struct Options {
  int minutes = goal_minutes;
  int window_s = 15;
  int rounds = 3;
  int runs = 10;
  int seed = 2000;
  std::string app = TALLOWMERE_EXE;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string text = argv[++i];
    if (flag == "--app") {
      o.app = text;
      continue;
    }
    int value = std::atoi(text.c_str());
    if (value <= 0) return std::nullopt;
    if (flag == "--minutes") o.minutes = value;
    else if (flag == "--window") o.window_s = value;
    else if (flag == "--rounds") o.rounds = value;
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
// The feed plays with 200 ms of latency: a null sink's monitor hands audio
// on at the pace its playback asks for, and fed at 30 ms it woke the core's
// audio thread about 250 times a second. A source of its own, as a
// microphone is, paces itself by the 50 ms fragments the core asks for.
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
                   "--latency-msec=200"});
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

// ---- the processes measured, from /proc ----

// `root` and every process below it: the core and its WebKit processes.
std::vector<Proc> tree_below(pid_t root) {
  auto all = all_processes();
  std::map<pid_t, std::vector<const Proc*>> children;
  const Proc* top = nullptr;
  for (const Proc& p : all) {
    children[p.parent].push_back(&p);
    if (p.pid == root) top = &p;
  }
  std::vector<Proc> tree;
  if (top == nullptr) return tree;
  std::vector<const Proc*> todo{top};
  while (!todo.empty()) {
    const Proc* p = todo.back();
    todo.pop_back();
    tree.push_back(*p);
    for (const Proc* c : children[p->pid]) todo.push_back(c);
  }
  return tree;
}

// The running application: our own descendant running `exe`.
pid_t find_app(const fs::path& exe) {
  auto all = all_processes();
  std::map<pid_t, std::vector<const Proc*>> children;
  for (const Proc& p : all) children[p.parent].push_back(&p);
  std::vector<const Proc*> todo = children[getpid()];
  while (!todo.empty()) {
    const Proc* p = todo.back();
    todo.pop_back();
    std::error_code ignored;
    if (fs::read_symlink("/proc/" + std::to_string(p->pid) + "/exe", ignored) == exe) return p->pid;
    for (const Proc* c : children[p->pid]) todo.push_back(c);
  }
  return -1;
}

// "core" for the tree's first process, else the process's name.
std::string role(const Proc& p, const std::vector<Proc>& tree) { return p.pid == tree.front().pid ? "core" : p.name; }

struct CpuShare {
  double total = 0;
  std::map<std::string, double> by_role;
  std::map<std::string, double> core_wakeups;  // a second, by the name of the core's thread
};

// Context switches of each thread of `pid` so far, by the thread's name: how
// often it went to sleep and was woken, which is what an idle or recording
// core costs besides its work.
std::map<std::string, double> context_switches(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos)
        out[name] += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
  }
  return out;
}

// The share of one core the tree below `root` used over `window`.
CpuShare cpu_over(pid_t root, std::chrono::seconds window) {
  auto before = tree_below(root);
  const auto switches = context_switches(root);
  auto start = Clock::now();
  std::this_thread::sleep_for(window);
  auto after = tree_below(root);
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::map<pid_t, double> used;
  for (const Proc& p : before) used[p.pid] = -p.cpu_s;
  CpuShare share;
  for (const auto& [name, n] : context_switches(root))
    share.core_wakeups[name] = (n - (switches.contains(name) ? switches.at(name) : 0.0)) / wall;
  for (const Proc& p : after) {
    // A process that started meanwhile counts from zero.
    double seconds = p.cpu_s + (used.contains(p.pid) ? used[p.pid] : 0.0);
    share.total += seconds / wall;
    share.by_role[role(p, after)] += seconds / wall;
  }
  return share;
}

// Private memory (USS: Private_Clean + Private_Dirty) of the tree, in MB:
// what the application itself holds, which PSS blurs with other processes.
std::map<std::string, double> uss_by_role(pid_t root) {
  auto tree = tree_below(root);
  std::map<std::string, double> out;
  for (const Proc& p : tree) {
    std::ifstream rollup("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
    double kb = 0;
    for (std::string line; std::getline(rollup, line);)
      if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
        kb += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    out[role(p, tree)] += kb / 1024;
    out["all"] += kb / 1024;
  }
  return out;
}

// CPU time (ns) of the main thread of each WebKit web process: the thread
// that runs the pages' script, style and layout.
std::map<pid_t, double> web_main_threads_ns(pid_t root) {
  std::map<pid_t, double> out;
  for (const Proc& p : tree_below(root)) {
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

// ---- the desktop, as a window manager would act on it ----

class Desktop {
 public:
  Desktop() : display_(XOpenDisplay(nullptr)) {}
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  bool ok() const { return display_ != nullptr; }

  // No window has the keyboard focus: the clinician works in another application.
  void unfocus() {
    XSetInputFocus(display_, None, RevertToNone, CurrentTime);
    XSync(display_, False);
  }

  // The window titled `title`, `width` wide, gets the keyboard focus.
  bool focus(const char* title, int width) {
    Window w = find(title, width);
    if (w == 0) return false;
    XRaiseWindow(display_, w);
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    return true;
  }

  // Asks that window to close, as its close button does through a window manager.
  bool close(const char* title, int width) {
    Window w = find(title, width);
    if (w == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XSync(display_, False);
    return true;
  }

  // Which of the application's windows are in sight, and which has the focus.
  std::string describe() {
    Window main = find("Tallowmere", 980), ves = find("Tallowmere", 380), focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    auto word = [&](Window w) { return std::string(w == 0 ? "hidden" : w == focused ? "shown focused" : "shown"); };
    return "main " + word(main) + ", pop-over " + word(ves);
  }

 private:
  Window find(const char* title, int width) { return find_below(DefaultRootWindow(display_), title, width); }

  Window find_below(Window parent, const char* title, int width) {
    Window root_return = 0, parent_return = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, parent, &root_return, &parent_return, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes{};
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (std::string_view(name) == title && XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
            attributes.width == width && attributes.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
      if (found == 0) found = find_below(children[i], title, width);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_;
};

// ---- the pages, through WebDriver ----

class Pages {
 public:
  explicit Pages(support::WebDriverSession& driver) : driver_(driver) {}

  // Makes the window that shows `page` ("main.html", "index.html") current;
  // each window's handle is learnt once, while both answer.
  bool use(std::string_view page) {
    if (auto known = handles_.find(std::string(page)); known != handles_.end())
      return support::webdriver_request("POST", driver_.session() + "/window", {{"handle", known->second}}).has_value();
    auto handles = support::webdriver_request("GET", driver_.session() + "/window/handles");
    if (!handles) return false;
    for (const Json& handle : (*handles)["value"]) {
      support::webdriver_request("POST", driver_.session() + "/window", {{"handle", handle}});
      Json path = driver_.execute("return location.pathname");
      if (path.is_string() && path.get<std::string>().ends_with(page)) {
        handles_[std::string(page)] = handle;
        return true;
      }
    }
    return false;
  }

  // Places the current window; a hidden window is shown by it.
  void place(int x, int y, int width, int height) {
    support::webdriver_request("POST", driver_.session() + "/window/rect",
                               {{"x", x}, {"y", y}, {"width", width}, {"height", height}});
  }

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
    return run("const el = document.querySelector(" + Json(css).dump() + "); el?.click(); return !!el;") == Json(true);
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
  std::map<std::string, Json> handles_;
};

// ---- redraws ----

// One kind of redraw: `prepare` runs first, unmeasured; `act` is measured
// as the CPU time of the page's thread, with the style and layout it forces.
// A kind without a goal is printed for what it shows and judges nothing.
struct Redraw {
  const char* name;
  std::optional<double> goal_ms;
  std::string prepare;
  std::string act;
};

constexpr const char* redraw_ground =
    "const { S, render } = await import('./runtime.js');"
    "const { load } = await import('./data.js');"
    "const layout = () => document.body.getBoundingClientRect();"
    // Until WebKit has painted what the script drew (or a frame's wait has
    // passed, should frames be held back).
    "const painted = () => new Promise((done) => {"
    "  const timer = setTimeout(done, 250);"
    "  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => { clearTimeout(timer); done(); }, 0)));"
    "});"
    "const loaded = async () => {"
    "  const end = Date.now() + 20000;"
    "  while (!(S.visit && S.visit.id === S.visitId) && Date.now() < end) await new Promise((r) => setTimeout(r, 5));"
    "};"
    "const nextRow = () => {"
    "  window.nth = ((window.nth ?? 0) + 1) % 20;"
    "  return document.querySelectorAll('.list-pane .item')[window.nth + 1];"
    "};";

std::vector<Redraw> redraws() {
  return {
      {"nothing changed", frame_ms, "S.page = 'visits'; S.filter = 'all';", "render(); layout();"},
      {"one changed row", frame_ms, "",
       "const v = S.visits[3]; S.visits[3] = { ...v, status: v.status === 'signed' ? 'review' : 'signed' };"
       "render(); layout();"},
      {"a typed character", frame_ms, "",
       "const f = document.getElementById('patientName');"
       "f.value = (f.value + 'x').slice(-12); f.dispatchEvent(new Event('input', { bubbles: true })); layout();"},
      {"a filter change", first_draw_ms, "document.getElementById('filter-review').click(); layout();",
       "document.getElementById('filter-all').click(); layout();"},
      {"a first draw after sign-in", first_draw_ms, "S.signedIn = false; render(); layout();",
       "S.signedIn = true; render(); layout();"},
      // Opening a visit is two redraws: at the click the pane says "Loading…",
      // and the note follows when the service answers, over a network
      // frames later. Each is measured as the kinds above are; the stand-in
      // answers within a frame or two, so the third figure, click to note
      // with the loading line painted between, is shown beside them.
      // Last: they leave a visit open.
      {"an opened visit: the click", frame_ms, "await loaded(); await painted();", "nextRow().click(); layout();"},
      {"an opened visit: its note", frame_ms,
       "await loaded(); S.visit = null; render(); layout(); await painted();",
       "await load(S.visitId); layout();"},
      {"  click to note, painted between", std::nullopt, "await loaded(); await painted();",
       "nextRow().click(); await loaded(); layout();"},
  };
}

// The page thread's CPU time of `script`: the most any web process's main
// thread spent on it.
double page_cpu_ms(Pages& pages, pid_t app, const std::string& script) {
  auto before = web_main_threads_ns(app);
  pages.run(script);
  auto after = web_main_threads_ns(app);
  double most = 0;
  for (const auto& [pid, ns] : after)
    if (before.contains(pid)) most = std::max(most, (ns - before[pid]) / 1e6);
  return most;
}

// ---- window states ----

enum class State { hidden, main_only, main_focused, both_shown };

const char* name_of(State s) {
  switch (s) {
    case State::hidden: return "both hidden";
    case State::main_only: return "main shown, unfocused";
    case State::main_focused: return "main shown, focused";
    case State::both_shown: return "both shown, unfocused";
  }
  return "";
}

// Puts the windows in `state` as a clinician's desktop would; what the
// display then says of them. Scripts run only in the pop-over while the main
// window may be hidden: the driver's scripts in a main window closed to the
// tray were never answered.
std::string enter(State state, Pages& pages, Desktop& desktop) {
  pages.use("index.html");
  pages.run("window.core.invoke('open_main'); return true;");
  std::this_thread::sleep_for(1s);
  switch (state) {
    case State::hidden:
      desktop.close("Tallowmere", 980);
      break;
    case State::main_only:
      desktop.unfocus();
      break;
    case State::main_focused:
      desktop.focus("Tallowmere", 980);
      break;
    case State::both_shown:
      desktop.unfocus();
      pages.place(880, 32, 380, 600);
      std::this_thread::sleep_for(1s);
      desktop.unfocus();
      break;
  }
  std::this_thread::sleep_for(1s);
  if (state == State::hidden) return desktop.describe();
  pages.use("main.html");
  const bool resting = pages.run("return document.documentElement.classList.contains('resting')") == Json(true);
  return desktop.describe() + (resting ? "; the main page's decoration rests" : "; the main page's decoration MOVES");
}

// A reference page's share of one core over `window`.
double reference_cpu(const char* which, std::chrono::seconds window) {
  Child page({REFERENCE_EXE, which});
  std::this_thread::sleep_for(settle);
  return cpu_over(page.pid(), window).total;
}

struct Figures {
  std::map<State, std::vector<double>> app;
  std::map<State, std::vector<CpuShare>> shares;
  std::map<State, std::string> seen;
  std::vector<double> bare, bob;
};

// Rounds of every state, each round followed by both references: A/B interleaved.
Figures measure_states(const std::vector<State>& states, const Options& o, Pages& pages, Desktop& desktop,
                       pid_t app, const std::function<void()>& between) {
  Figures f;
  const auto window = std::chrono::seconds(o.window_s);
  for (int round = 0; round < o.rounds; ++round) {
    for (State s : states) {
      f.seen[s] = enter(s, pages, desktop);
      std::this_thread::sleep_for(settle);
      CpuShare share = cpu_over(app, window);
      f.app[s].push_back(share.total);
      f.shares[s].push_back(share);
      between();
    }
    enter(State::hidden, pages, desktop);
    f.bare.push_back(reference_cpu("bare", window));
    f.bob.push_back(reference_cpu("bob", window));
    between();
  }
  return f;
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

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

// One run of the application in its own HOME, signed in, its clinic listed.
struct Run {
  support::WebDriverSession driver;
  fs::path home;
  std::unique_ptr<Pages> pages;
  pid_t app = -1;

  ~Run() {
    driver.stop();
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  std::optional<std::string> start(const Options& o, const std::string& service, bool reduced_motion) {
    home = fs::temp_directory_path() / ("app-bench-" + std::to_string(getpid()) + (reduced_motion ? "-still" : ""));
    for (const char* dir : {".local/share", ".cache", ".config/gtk-3.0"}) fs::create_directories(home / dir);
    // WebKitGTK answers prefers-reduced-motion from GTK's animation setting.
    if (reduced_motion) std::ofstream(home / ".config/gtk-3.0/settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
    // A loaded machine may not open the session in the driver's time: again, twice.
    std::optional<std::string> failed;
    for (int attempt = 0; attempt < 3; ++attempt) {
      failed = driver.start({.binary = o.app,
                             .home = home,
                             .environment = {{"TALLOWMERE_SERVICE_URL", service},
                                             {"GIO_USE_VFS", "local"},
                                             {"NO_AT_BRIDGE", "1"}},
                             .unset = {"XDG_CURRENT_DESKTOP"},
                             .log = home / "driver.log"});
      if (!failed) break;
      driver.stop();
      std::this_thread::sleep_for(2s);
    }
    if (failed) return failed;
    // A redraw of the whole clinic on a loaded machine outlasts the default 30 s.
    support::webdriver_request("POST", driver.session() + "/timeouts", {{"script", 600000}});
    pages = std::make_unique<Pages>(driver);
    app = find_app(fs::weakly_canonical(o.app));
    if (app < 0) return "the application is not running";
    if (!pages->use("main.html") ||
        !pages->wait_until("return document.querySelector('#signIn, .list-pane') !== null", 60s))
      return "no sign-in form";
    pages->run("localStorage.setItem('welcomed', '1'); localStorage.setItem('micPrimed', '1'); return true;");
    if (pages->run("return document.querySelector('#signIn') !== null") == Json(true)) {
      pages->type("#email", demo_email);
      pages->type("#password", demo_password);
      pages->click("#signIn");
    }
    // The list draws only the rows in sight, each day announced as a list
    // of its own: the seeded clinic is in once the rows left out are.
    const std::string listed =
        "const pane = document.querySelector('.list-pane');"
        "return !!pane && pane.querySelector('.spacer') !== null && pane.scrollHeight > 40 * " +
        std::to_string(o.seed) + ";";
    if (!pages->wait_until(listed, 120s)) return "the visit list never showed the seeded clinic";
    return std::nullopt;
  }

  bool start_recording() {
    pages->use("index.html");
    pages->run("window.core.invoke('open_main'); return true;");
    std::this_thread::sleep_for(1s);
    pages->use("main.html");
    pages->run("const { S, render } = await import('./runtime.js'); S.flow = 'ready'; S.visitId = null;"
               "S.page = 'visits'; render(); return true;");
    if (!pages->wait_until("return document.getElementById('start')?.disabled === false")) return false;
    pages->click("#start");
    return pages->wait_until("return document.getElementById('sideStop') !== null", 120s);
  }
};

struct Goal {
  const char* text;
  std::function<bool(double value, const Figures&)> met;
};

void print_state_line(State s, const Figures& normal, const Figures& still, const char* goal_text, bool has_goal,
                      bool met_normal, bool met_still) {
  const double a = median(normal.app.at(s)) * 100, b = median(still.app.at(s)) * 100;
  std::printf("  %-24s %7.2f%%  %7.2f%%   %-26s %s\n", name_of(s), a, b, goal_text,
              has_goal ? (verdict(met_normal) + " / " + verdict(met_still)).c_str() : "(no goal)");
  std::printf("  %-24s   seen: %s\n", "", normal.seen.at(s).c_str());
  std::printf("  %-24s   by process:", "");
  for (const auto& [name, value] : normal.shares.at(s).back().by_role) std::printf(" %s %.2f%%", name.c_str(), value * 100);
  std::printf("\n  %-24s   the core's threads woke, a second:", "");
  double woke = 0;
  for (const auto& [name, n] : normal.shares.at(s).back().core_wakeups) woke += n;
  std::printf(" %.0f (", woke);
  for (const auto& [name, n] : normal.shares.at(s).back().core_wakeups)
    if (n >= 1) std::printf(" %s %.0f", name.c_str(), n);
  std::printf(" )\n");
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options)
    return fail("usage: app_bench [--minutes N] [--window SECONDS] [--rounds N] [--runs N] [--seed N] [--app PATH]");
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    return fail("run it under scripts/with-services.sh --x --keyring --pulse");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Options& o = *options;

  Standin standin(o.seed);
  if (standin.url.empty()) return fail("the stand-in did not start");
  VirtualMic mic;
  if (!mic.ok()) return fail("the virtual microphone could not be made");
  Desktop desktop;
  if (!desktop.ok()) return fail("no X display");

  print_machine();
  std::printf("app: %s; %d visits and %d patients added to the clinic; CPU windows of %d s, %d rounds\n",
              o.app.c_str(), o.seed, o.seed, o.window_s, o.rounds);

  // 1. Redraws, in the first run (the desktop allows motion).
  auto run = std::make_unique<Run>();
  if (auto failed = run->start(o, standin.url, false)) return fail(failed->c_str());
  Pages& pages = *run->pages;
  // Shown without the focus, so that no animation frame is drawn on the
  // page's thread meanwhile; what the same way costs with an empty script
  // (the driver, the tick) is taken off.
  enter(State::main_only, pages, desktop);
  std::this_thread::sleep_for(settle);
  std::vector<double> empty;
  for (int i = 0; i < warmup_redraws + o.runs; ++i)
    empty.push_back(page_cpu_ms(pages, run->app, std::string(redraw_ground) + " return true;"));
  const double baseline = median(empty);
  std::printf("\nredraws of the main window: CPU time of the page's thread, style and layout included, median of %d,\n"
              "less %.1f ms that an empty script costs the same way:\n",
              o.runs, baseline);
  bool all_met = true;
  for (const Redraw& r : redraws()) {
    std::vector<double> cpu;
    for (int i = 0; i < warmup_redraws + o.runs; ++i) {
      if (!r.prepare.empty()) pages.run(std::string(redraw_ground) + r.prepare + " return true;");
      double ms = page_cpu_ms(pages, run->app, std::string(redraw_ground) + r.act + " return true;");
      if (i >= warmup_redraws) cpu.push_back(std::max(0.0, ms - baseline));
    }
    const double m = median(cpu);
    const double least = *std::ranges::min_element(cpu), most = *std::ranges::max_element(cpu);
    if (!r.goal_ms) {
      std::printf("  %-32s %8.1f ms   (no goal: both redraws and a paint)   (min %.1f, max %.1f)\n", r.name, m,
                  least, most);
      continue;
    }
    all_met = all_met && m <= *r.goal_ms;
    std::printf("  %-32s %8.1f ms   goal <= %3.0f ms   ratio %5.2f: %s   (min %.1f, max %.1f)\n", r.name, m,
                *r.goal_ms, m / *r.goal_ms, verdict(m <= *r.goal_ms).c_str(), least, most);
  }
  Json rows = pages.run("return document.querySelectorAll('.list-pane .item').length");
  std::printf("  (the visit list drew %s rows)\n", rows.dump().c_str());

  // 2. CPU, idle and recording, in every window state; memory over the recording.
  const std::vector<State> idle_states{State::hidden, State::main_only, State::main_focused, State::both_shown};
  const std::vector<State> recording_states{State::hidden, State::main_only, State::both_shown};
  auto nothing = [] {};
  // A page that has just drawn the clinic, as the redraws above did again and
  // again, collects and returns that memory for about half a minute after:
  // measured at once, the first idle state counted that work as idle.
  enter(State::main_only, pages, desktop);
  std::this_thread::sleep_for(after_sign_in);
  std::printf("\nmeasuring idle, motion allowed...\n");
  Figures idle = measure_states(idle_states, o, pages, desktop, run->app, nothing);

  if (!run->start_recording()) return fail("the recording did not start");
  std::this_thread::sleep_for(settle);
  const auto recording_since = Clock::now();
  const auto uss_start = uss_by_role(run->app);
  std::vector<std::pair<int, std::map<std::string, double>>> uss_minutes;
  auto note_memory = [&] {
    int minute = static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - recording_since).count());
    if (minute >= 1 && minute <= o.minutes && (uss_minutes.empty() || uss_minutes.back().first < minute))
      uss_minutes.emplace_back(minute, uss_by_role(run->app));
  };
  std::printf("measuring recording, motion allowed...\n");
  Figures recording = measure_states(recording_states, o, pages, desktop, run->app, note_memory);
  enter(State::main_only, pages, desktop);
  while (uss_minutes.empty() || uss_minutes.back().first < o.minutes) {
    std::this_thread::sleep_for(5s);
    note_memory();
  }
  const bool still_recording = pages.run("return document.getElementById('sideStop') !== null") == Json(true);
  // Gone before the next starts, or the next would only activate this one.
  const pid_t first = run->app;
  run.reset();
  for (int i = 0; i < 100 && kill(first, 0) == 0; ++i) std::this_thread::sleep_for(100ms);

  // 3. The same with the desktop asking for reduced motion.
  run = std::make_unique<Run>();
  if (auto failed = run->start(o, standin.url, true)) return fail(failed->c_str());
  // The same pause after drawing the clinic as the first run's.
  enter(State::main_only, *run->pages, desktop);
  std::this_thread::sleep_for(after_sign_in);
  std::printf("measuring idle, reduced motion...\n");
  Figures idle_still = measure_states(idle_states, o, *run->pages, desktop, run->app, nothing);
  if (!run->start_recording()) return fail("the recording did not start (reduced motion)");
  std::this_thread::sleep_for(settle);
  std::printf("measuring recording, reduced motion...\n");
  Figures recording_still = measure_states(recording_states, o, *run->pages, desktop, run->app, nothing);
  run.reset();

  // 4. The figures beside their goals.
  const double bare = median(idle.bare) * 100, bob = median(idle.bob) * 100;
  std::printf("\nreference pages (one WebKitGTK window drawing as the application does), median share of a core:\n");
  std::printf("  bare page                %7.2f%%  %7.2f%%\n", bare, median(idle_still.bare) * 100);
  std::printf("  one 110 px element bobbing %5.2f%%  %7.2f%%\n", bob, median(idle_still.bob) * 100);
  std::printf("  (idle rounds; while recording: bare %.2f%%, bobbing %.2f%%)\n", median(recording.bare) * 100,
              median(recording.bob) * 100);

  std::printf("\nCPU of the whole application (core and WebKit processes), median share of one core:\n");
  std::printf("  %-24s %8s  %8s   %-26s %s\n", "idle", "motion", "reduced", "goal", "verdict (motion / reduced)");
  auto share = [](const Figures& f, State s) { return median(f.app.at(s)) * 100; };
  auto line = [&](const Figures& n, const Figures& r, State s, const char* goal, std::function<bool(double, const Figures&)> met) {
    const bool a = met ? met(share(n, s), n) : true, b = met ? met(share(r, s), r) : true;
    if (met) all_met = all_met && a && b;
    print_state_line(s, n, r, goal, static_cast<bool>(met), a, b);
  };
  line(idle, idle_still, State::hidden, "<= 0.5%", [](double v, const Figures&) { return v <= 0.5; });
  line(idle, idle_still, State::main_only, "<= 2%", [](double v, const Figures&) { return v <= 2; });
  char focused_goal[64];
  std::snprintf(focused_goal, sizeof focused_goal, "<= 1.5x bobbing (%.2f%%)", 1.5 * bob);
  line(idle, idle_still, State::main_focused, focused_goal,
       [](double v, const Figures& f) { return v <= 1.5 * median(f.bob) * 100; });
  std::printf("  %-24s   ratio to the bobbing page: %.2fx (reduced %.2fx)\n", "",
              share(idle, State::main_focused) / bob, share(idle_still, State::main_focused) / (median(idle_still.bob) * 100));
  line(idle, idle_still, State::both_shown, "", nullptr);
  std::printf("  %-24s %8s  %8s\n", "recording", "motion", "reduced");
  line(recording, recording_still, State::hidden, "<= 3%", [](double v, const Figures&) { return v <= 3; });
  line(recording, recording_still, State::main_only, "<= 5%", [](double v, const Figures&) { return v <= 5; });
  line(recording, recording_still, State::both_shown, "", nullptr);

  std::printf("\nprivate memory (USS, MB) of the core and its WebKit processes over %d min of recording%s:\n",
              o.minutes, o.minutes < goal_minutes ? " (SHORTENED with --minutes: the goal is over 10 min)" : "");
  auto print_uss = [](const std::string& label, const std::map<std::string, double>& m) {
    std::printf("  %-14s %7.1f  (", label.c_str(), m.at("all"));
    bool first = true;
    for (const auto& [name, mb] : m) {
      if (name == "all") continue;
      std::printf("%s%s %.1f", first ? "" : ", ", name.c_str(), mb);
      first = false;
    }
    std::printf(")\n");
  };
  print_uss("at the start", uss_start);
  for (const auto& [minute, m] : uss_minutes) print_uss("after " + std::to_string(minute) + " min", m);
  const double growth = uss_minutes.back().second.at("all") - uss_start.at("all");
  const bool memory_met = growth < growth_goal_mb && still_recording;
  all_met = all_met && memory_met;
  std::printf("  growth         %+7.1f MB   goal < %.0f MB   ratio %.2f: %s%s\n", growth, growth_goal_mb,
              growth / growth_goal_mb, verdict(memory_met).c_str(), still_recording ? "" : " (the recording had stopped!)");
  print_machine();
  return all_met ? 0 : 1;
}
