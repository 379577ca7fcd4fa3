#include "e2e/journey.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "settings.hpp"
#include "support/processes.hpp"
#include "support/text_files.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using base::Json;

// A JSON string is also a JavaScript literal, so quotes and backslashes in a selector or a name
// can't end the script's string early.
std::string js(const std::string& text) { return Json(text).dump(); }

// The process group and the executable of a running process.
struct ProcessInfo {
  pid_t group = -1;
  bool zombie = false;
};

// Entries of /proc without a readable stat line give nullopt, which is how app_pid passes over
// those that are not processes. The last bracket is the one searched for because a command name
// may hold brackets and spaces itself: "42 (a) b) S 1 40" is read from " S 1 40", giving group 40.
std::optional<ProcessInfo> info_of(const fs::path& proc) {
  std::ifstream stat(proc / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // After the command name, in brackets: state, parent, group.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  ProcessInfo info;
  if (!(rest >> state >> parent >> info.group)) return std::nullopt;
  info.zombie = state == 'Z';
  return info;
}

}  // namespace

// The condition is tried before the first sleep, so something already true costs no wait. `holds`
// runs many times and must bear repeating; its own running time is not cut short by `limit`.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    if (holds()) return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  // One more look after the deadline, for a condition that came true during the last sleep.
  return holds();
}

// A skip returns from here with `standin_` still empty and no application started, and TearDown
// has to cope with that.
void Journey::SetUp() {
  if (!settings::dev_build) GTEST_SKIP() << "automation and the service address are only in the development build";
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (with-services.sh --x)";
  standin::Server::Config config;
  config.log_file = (dir() / "standin.log").string();
  // Journeys listen to the tracks a video visit uploads.
  config.keep_parts = true;
  standin_ = std::make_unique<standin::Server>(config);
  auto failed = standin_->start();
  ASSERT_FALSE(failed) << *failed;
  for (const char* folder : {".local/share", ".cache", ".config"}) fs::create_directories(home() / folder);
  forget_keyring();
  prepare_home(home());
  make_launcher();
  if (start_at_once) {
    ASSERT_TRUE(start_app());
  }
}

void Journey::TearDown() {
  if (HasFailure()) {
    std::string log = support::read_text(driver_log());
    if (log.size() > 4000) log = log.substr(log.size() - 4000);
    std::cerr << "-- the end of the driver's and the application's output:\n" << log << "\n--\n";
  }
  // The application goes first, so that it doesn't lose its microphone or its service while still
  // running.
  stop_app();
  mic_.reset();
  if (standin_) standin_->stop();
}

// The keyring outlives a test's HOME (one per with-services.sh run): a fresh
// computer has neither a session of an earlier test nor its store key.
void Journey::forget_keyring() {
  // Without a session bus there is no keyring to reach. The results of the clearing are ignored,
  // since an entry that isn't there is just what is wanted.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  for (auto [service, account] : {std::pair{"tallowmere.session", "token"},
                                  std::pair{"tallowmere.session", "user"},
                                  std::pair{"tallowmere.vault", "key"}})
    support::run({"secret-tool", "clear", "service", service, "account", account});
}

// The driver starts this launcher in the application's place: it keeps the
// application's exit code, which the driver would otherwise swallow.
void Journey::make_launcher() {
  // The code is written to a .tmp file and then renamed, so wait_exit, which only looks for the
  // final name, can't read a half-written file. "$@" passes on whatever arguments the driver
  // gives.
  const std::string app = (fs::path(TEST_BINARY_DIR) / "tallowmere").string();
  const std::string code = exit_file().string();
  support::write_text(launcher(), "#!/bin/sh\n'" + app + "' \"$@\"\ncode=$?\necho $code > '" + code +
                                      ".tmp' && mv '" + code + ".tmp' '" + code + "'\nexit $code\n");
  fs::permissions(launcher(), fs::perms(0755));
}

bool Journey::start_app() {
  stop_app();
  // Otherwise wait_exit would at once report the exit code of the run before.
  fs::remove(exit_file());
  // Helpers the toolkit launches (the accessibility bus) outlive the
  // application; holding the test's output open they would stall ctest.
  auto failed = driver_.start({.binary = launcher(),
                               .home = home(),
                               .environment = {{"TALLOWMERE_SERVICE_URL", standin_->url()},
                                               {"GIO_USE_VFS", "local"},
                                               {"NO_AT_BRIDGE", "1"}},
                               .unset = {"XDG_CURRENT_DESKTOP"},
                               .log = driver_log()});
  EXPECT_FALSE(failed) << *failed;
  if (failed) return false;
  // Both windows load their pages from the start.
  return use_main() && wait_until("document.getElementById('app')?.childElementCount > 0") && use_popover() &&
         wait_until("document.getElementById('app')?.childElementCount > 0") && use_main();
}

void Journey::stop_app() { driver_.stop(); }

// The pid of the application itself, not of the launcher: both are looked for in the driver's
// process group, but the launcher's executable is the shell. Gives -1 when no such process is
// alive.
pid_t Journey::app_pid() const {
  const pid_t group = driver_.group();
  if (group <= 0) return -1;
  std::error_code error;
  // The exe link in /proc holds a resolved path, so the expected path is resolved too before the
  // two are compared.
  const fs::path app = fs::canonical(fs::path(TEST_BINARY_DIR) / "tallowmere", error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    auto info = info_of(entry.path());
    // A killed process stays listed as a zombie until its parent collects it; counting it would
    // make a dead application look alive.
    if (!info || info->group != group || info->zombie) continue;
    std::error_code unreadable;
    if (fs::read_symlink(entry.path() / "exe", unreadable) == app)
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return -1;
}

// nullopt means the launcher wrote no code within the limit. The shell reports a death by signal
// as 128 plus its number, so SIGKILL on the application alone reads as 137.
std::optional<int> Journey::wait_exit(std::chrono::milliseconds limit) const {
  if (!eventually([&] { return fs::exists(exit_file()); }, limit)) return std::nullopt;
  return std::atoi(support::read_text(exit_file()).c_str());
}

// A page's path can only be asked of the chosen window, so each window is chosen in turn until one
// matches, and that one stays chosen. After a failure the last window tried is left chosen. This
// is a single look, without waiting for a window to appear.
bool Journey::use_window(std::string_view page) {
  auto handles = support::webdriver_request("GET", driver_.session() + "/window/handles");
  if (!handles) return false;
  for (const Json& handle : (*handles)["value"]) {
    support::webdriver_request("POST", driver_.session() + "/window", {{"handle", handle}});
    Json path = driver_.execute("return location.pathname");
    if (path.is_string() && path.get<std::string>().ends_with(page)) return true;
  }
  ADD_FAILURE() << "no window shows " << page;
  return false;
}

// Nothing is clicked: giving the window a place and size is the only step before the wait for the
// page to call itself visible.
bool Journey::show_popover() {
  if (!use_popover()) return false;
  support::webdriver_request("POST", driver_.session() + "/window/rect",
                             {{"x", 880}, {"y", 32}, {"width", 380}, {"height", 600}});
  return wait_until("document.visibilityState === 'visible'");
}

// `body` is the body of a function, so it needs its own `return` to give an answer, and it may use
// `await`.
Json Journey::script(const std::string& body) const { return driver_.execute(body); }

// `condition` must be a single expression. Only a real `true` counts, so an element or a number
// has to be compared with something. A throw, such as reading `.value` of a field not drawn yet,
// means "not yet" and is polled again.
bool Journey::wait_until(const std::string& condition, std::chrono::milliseconds limit) const {
  const std::string body = "try { return (" + condition + ") === true; } catch (e) { return false; }";
  return eventually([&] { return script(body) == Json(true); }, limit);
}

bool Journey::present(const std::string& css) const {
  return script("return document.querySelector(" + js(css) + ") !== null") == Json(true);
}

// A missing element and an empty one both give "". innerText is the text as rendered, so hidden
// parts are left out.
std::string Journey::text(const std::string& css) const {
  Json value = script("return document.querySelector(" + js(css) + ")?.innerText ?? ''");
  return value.is_string() ? value.get<std::string>() : std::string();
}

bool Journey::wait_for_text(const std::string& words, std::chrono::milliseconds limit) const {
  return wait_until("document.getElementById('app').innerText.includes(" + js(words) + ")", limit);
}

// The first selector that matches names the view, so the order decides when a page holds several:
// one with both '.steps' and '#start' is "steps". An empty answer means the script gave no string,
// while "other" means the page matched nothing.
std::string Journey::view() const {
  Json name = script(R"(
    const has = (css) => document.querySelector('#app ' + css) !== null;
    if (has('#signIn')) return 'signin';
    if (has('#welcomeGo')) return 'welcome';
    if (has('#primerGo')) return 'primer';
    if (has('#micCheck')) return 'settings';
    if (has('#stop')) return 'recording';
    if (has('#retryUpload') || has('#signOutOther')) return 'unsent';
    if (has('#note') || has('#signedNote')) return 'note';
    if (has('.steps')) return 'steps';
    if (has('#start')) return 'ready';
    return 'other';)");
  return name.is_string() ? name.get<std::string>() : std::string();
}

// Looks afresh at each poll, so a view that comes and goes between two polls can be missed.
bool Journey::wait_for_view(const std::string& name, std::chrono::milliseconds limit) const {
  return eventually([&] { return view() == name; }, limit);
}

std::string Journey::current_step() const {
  Json step = script("return document.querySelector('#app .step.on')?.textContent ?? ''");
  return step.is_string() ? step.get<std::string>() : std::string();
}

// The element `css` selects, acted on by `act` (a WebDriver element command);
// found again when a redraw replaced it in between, as a person would look again.
bool Journey::on_element(const std::string& css, const std::string& act, const Json& body) {
  return on_located({"css selector", css}, act, body);
}

// Up to five tries, 200 ms apart, cover an element that is late or was just redrawn. That is about
// 0.8 s of pauses in all, so anything slower needs a wait_until first. A failure is recorded here,
// and callers need only pass on the false.
bool Journey::on_located(const std::pair<std::string, std::string>& where, const std::string& act, const Json& body) {
  const auto& [strategy, css] = where;
  std::string failure = "nothing there";
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(200ms);
    auto found = support::webdriver_request("POST", driver_.session() + "/element",
                                            {{"using", strategy}, {"value", css}});
    // An error answer is an object as well, so it has to be told apart from a found element by its
    // "error" key.
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty() ||
        (*found)["value"].contains("error"))
      continue;
    // WebDriver answers with an object whose one key is a fixed identifier and whose value is the
    // element's id, so the first value is taken whatever the key.
    const std::string id = (*found)["value"].begin().value().get<std::string>();
    auto done = support::webdriver_request("POST", driver_.session() + "/element/" + id + "/" + act, body);
    if (done && !((*done)["value"].is_object() && (*done)["value"].contains("error"))) return true;
    failure = done ? done->dump() : "no answer";
    // Only a stale element is worth finding again; other refusals end the tries at once and are
    // reported.
    if (!done || (*done)["value"]["error"] != "stale element reference") break;
  }
  ADD_FAILURE() << act << " on " << css << " failed: " << failure;
  return false;
}

bool Journey::click(const std::string& css) { return on_element(css, "click", Json::object()); }

// Adds to what the element holds and, unlike type(), doesn't check the outcome.
bool Journey::press(const std::string& css, const std::string& keys) {
  return on_element(css, "value", {{"text", keys}});
}

// The padding with spaces matches whole class names: " item on " contains " item ", while " items
// " does not. `name` stands in a single-quoted XPath literal, which has no escapes, so it must not
// hold an apostrophe.
bool Journey::click_row(const std::string& name) {
  const std::string xpath =
      "//*[@id='app']//button[contains(concat(' ', @class, ' '), ' item ')]"
      "[.//span[contains(concat(' ', @class, ' '), ' name ')][normalize-space(.)='" + name + "']]";
  return on_located({"xpath", xpath}, "click", Json::object());
}

// Types after what the field already holds: with "ab" there and "c" typed, "abc" is expected. The
// result is checked, and the whole text typed again up to twice, before a failure is recorded.
bool Journey::type(const std::string& css, const std::string& words) {
  const std::string value = "document.querySelector(" + js(css) + ")?.value";
  Json before = script("return " + value + " ?? null");
  if (!before.is_string()) {
    ADD_FAILURE() << "nothing to type into at " << css;
    return false;
  }
  const std::string want = before.get<std::string>() + words;
  // Keys reach the page after the driver has answered, later still on a busy
  // machine: the field is judged once it has stopped changing, so a late key
  // is neither taken for a lost one nor left to land after the check.
  auto settled_right = [&] {
    Json last = script("return " + value + " ?? null");
    // Five equal looks in a row, half a second of stillness, count as settled, and any change
    // starts the count again. The 150 polls bound the wait for a field that never rests.
    for (int still = 0, polls = 0; still < 5 && polls < 150; ++polls) {
      std::this_thread::sleep_for(100ms);
      Json now = script("return " + value + " ?? null");
      still = now == last ? still + 1 : 0;
      last = now;
    }
    return last == Json(want);
  };
  if (!on_element(css, "value", {{"text", words}})) return false;
  // A key can go astray on a busy machine (a shifted character, most often);
  // a person would see it and type the field again.
  for (int again = 0; again < 2; ++again) {
    if (settled_right()) return true;
    std::cerr << "typing into " << css << " gave " << script("return " + value).dump() << "; typing it again\n";
    // The clearing is needed because the value command adds to the field, and `want` already
    // includes the text from before.
    if (!on_element(css, "clear", Json::object()) || !on_element(css, "value", {{"text", want}})) return false;
  }
  if (settled_right()) return true;
  ADD_FAILURE() << "typing into " << css << " gave " << script("return " + value).dump();
  return false;
}

// Takes pictures only when TALLOWMERE_SHOTS names a folder. A screenshot the driver can't give is
// passed over without failing the test.
void Journey::shot(const std::string& name) {
  const char* folder = std::getenv("TALLOWMERE_SHOTS");
  if (folder == nullptr || *folder == '\0') return;
  // Waits for the fonts and two frames, so the latest change has been painted before the picture
  // is taken.
  script("await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); "
         "return true;");
  auto taken = support::webdriver_request("GET", driver_.session() + "/screenshot");
  if (!taken || !(*taken)["value"].is_string()) return;
  const fs::path base64 = dir() / "shot.b64";
  support::write_text(base64, (*taken)["value"].get<std::string>());
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(folder);
  // The driver sends the PNG as base64 text; the decoded bytes come back on the tool's standard
  // output.
  auto png = support::run({"base64", "-d", base64.string()});
  support::write_text(fs::path(folder) / (test + "-" + name + ".png"), png.out);
}

// Needs a signed-out application, and leaves the main window chosen. The pop-over is waited for
// too, so that a later step can't find it still signed out. A failed ASSERT only leaves this
// method, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void Journey::sign_in() {
  ASSERT_TRUE(use_main());
  ASSERT_TRUE(wait_for_view("signin")) << "the main window shows no sign-in form but " << view();
  ASSERT_TRUE(type("#email", standin::demo_email));
  ASSERT_TRUE(type("#password", standin::demo_password));
  ASSERT_TRUE(click("#signIn"));
  ASSERT_TRUE(wait_until("document.querySelectorAll('.list-pane .item').length >= 2"))
      << "the visit list never showed the demo visits: " << text();
  ASSERT_TRUE(use_popover());
  ASSERT_TRUE(wait_until("document.getElementById('signIn') === null")) << "the pop-over stayed signed out";
  ASSERT_TRUE(use_main());
}

void Journey::pass_welcome() {
  ASSERT_TRUE(wait_for_view("welcome")) << "no welcome but " << view();
  ASSERT_TRUE(click("#welcomeGo"));
  ASSERT_TRUE(wait_for_view("ready")) << "no visit set-up after the welcome but " << view();
}

void Journey::start_recording() {
  ASSERT_TRUE(wait_until("document.getElementById('start')?.disabled === false")) << "no Start in " << view();
  ASSERT_TRUE(click("#start"));
  // The primers due come first: the microphone's, then before a first video
  // visit the call's.
  for (const char* primer : {"Before your first visit", "Hear both sides of a video visit"}) {
    // Each round accepts either view, so none, one or both primers may appear; once the recording
    // shows, the loop ends.
    ASSERT_TRUE(eventually([&] {
      std::string now = view();
      return now == "primer" || now == "recording";
    })) << "Start led to " << view() << ": " << text();
    if (view() != "primer") break;
    EXPECT_TRUE(wait_for_text(primer));
    ASSERT_TRUE(click("#primerGo"));
  }
  ASSERT_TRUE(wait_for_view("recording")) << "no recording view but " << view() << ": " << text();
}

// A line that isn't JSON stays in the list as a discarded value instead of throwing, and
// expect_log_masked then fails on it.
std::vector<Json> Journey::log_lines() const {
  std::vector<Json> lines;
  std::istringstream in(support::read_text(dir() / "standin.log"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(Json::parse(line, nullptr, false));
  return lines;
}

// The password and tokens are searched for in the raw text, so they are found in whatever field
// they turn up. An empty log is refused because it would pass every other check.
void Journey::expect_log_masked() const {
  const std::string log = support::read_text(dir() / "standin.log");
  ASSERT_FALSE(log.empty()) << "the stand-in wrote no log";
  EXPECT_EQ(log.find(standin::demo_password), std::string::npos) << "the password reached the log";
  // The stand-in's tokens are 32 hexadecimal digits; nothing else it logs is.
  EXPECT_FALSE(std::regex_search(log, std::regex("[0-9a-f]{32}"))) << "a token reached the log";
  for (const Json& line : log_lines()) {
    ASSERT_TRUE(line.is_object()) << "a log line is not JSON";
    if (line.contains("authorization")) {
      EXPECT_EQ(line["authorization"], "Bearer ***") << line.dump();
    }
  }
}

// Under X11 the program that owns a selection hands it over on request, so the application should
// still be running; the limit keeps a silent owner from holding up the test.
std::string Journey::clipboard() const { return support::run({"xclip", "-o", "-selection", "clipboard"}, 5s).out; }

std::string Journey::primary_selection() const {
  return support::run({"xclip", "-o", "-selection", "primary"}, 5s).out;
}

// Asks for the special target TARGETS, which lists the formats on offer, one per line, instead of
// the content.
std::vector<std::string> Journey::clipboard_targets() const {
  std::istringstream offered(support::run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 5s).out);
  std::vector<std::string> targets;
  for (std::string target; std::getline(offered, target);)
    if (!target.empty()) targets.push_back(target);
  return targets;
}

// Made at the first call, so journeys without sound need no sound system. Later calls in the same
// test share it until TearDown.
support::VirtualMic& Journey::mic() {
  if (!mic_) mic_ = std::make_unique<support::VirtualMic>();
  return *mic_;
}

}  // namespace e2e
