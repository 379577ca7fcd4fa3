// The development build driven from outside through WebKitWebDriver, pointed
// at the service stand-in: signing in, recording a visit from a virtual
// microphone on the private PulseAudio until the stand-in drafts its note,
// a drafted note reviewed, copied and signed on screen, and the clipboard and
// link opener reaching the real desktop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/answer.hpp"
#include "settings.hpp"
#include "standin/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using app::Json;
using namespace std::chrono_literals;

constexpr const char* demo_email = "demo@tallowmere.example";
constexpr const char* demo_password = "tallowmere-demo";
constexpr const char* mail_link = "mailto:a%2Bb%40example.com?subject=Hi";

// Starts `argv` as a child of the test; -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void end_child(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

struct Ran {
  int code = -1;
  std::string out;
};

// Runs `argv` to its end (at most `limit`), with its standard output.
Ran run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  Ran ran;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) ran.out.append(buffer, static_cast<size_t>(n));
  });
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    ran.code = WEXITSTATUS(status);
  }
  reader.join();
  close(pipe_fds[0]);
  return ran;
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class AppOnStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!settings::dev_build) GTEST_SKIP() << "automation and the service address are only in the development build";
    log_file = root.path() / "standin.log";
    standin::Server::Config config;
    config.log_file = log_file.string();
    standin = std::make_unique<standin::Server>(config);
    auto failed = standin->start();
    ASSERT_FALSE(failed) << *failed;
    make_desktop();
    start_driver();
  }

  void TearDown() override {
    driver.stop();
    if (standin) standin->stop();
  }

  // A fresh HOME whose mimeapps.list sends mailto: links to a handler that
  // writes down exactly what it was given.
  void make_desktop() {
    const fs::path home = root.path() / "home";
    for (const char* dir : {".local/share/applications", ".cache", ".config"}) fs::create_directories(home / dir);
    const fs::path handler = root.path() / "handler.sh";
    write_text(handler, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (root.path() / "received.tmp").string() + "\"\nmv \"" +
                            (root.path() / "received.tmp").string() + "\" \"" + received().string() + "\"\n");
    fs::permissions(handler, fs::perms(0755));
    write_text(home / ".local/share/applications/recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler.string() +
                   " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_text(home / ".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=recorder.desktop\n");
  }
  fs::path received() const { return root.path() / "received"; }

  void start_driver() {
    // Helpers the application's toolkit launches (the accessibility bus)
    // outlive it; holding the test's output open they would stall ctest.
    auto failed = driver.start({.binary = fs::path(TEST_BINARY_DIR) / "tallowmere",
                                .home = root.path() / "home",
                                .environment = {{"TALLOWMERE_SERVICE_URL", standin->url()},
                                                {"GIO_USE_VFS", "local"},
                                                {"NO_AT_BRIDGE", "1"}},
                                .unset = {"XDG_CURRENT_DESKTOP"},
                                .log = root.path() / "driver.log"});
    ASSERT_FALSE(failed) << *failed;
  }

  // A command through the page's bridge: {"ok": answer} or {"error": text}.
  Json invoke(const std::string& command, const Json& args = Json::object()) {
    std::string script = "try { return {ok: await window.core.invoke(" + Json(command).dump() + ", " + args.dump() +
                         ")}; } catch (e) { return {error: String(e)}; }";
    auto answer = support::webdriver_request("POST", driver.session() + "/execute/sync",
                                             {{"script", script}, {"args", Json::array()}});
    EXPECT_TRUE(answer) << command << ": no answer from the driver";
    if (!answer) return {{"error", "no answer"}};
    Json value = (*answer)["value"];
    if (value.is_object() && value.contains("ok") && value["ok"].is_null()) return {{"ok", nullptr}};
    if (!value.is_object() || (!value.contains("ok") && !value.contains("error")))
      // execute/sync leaves a null answer out of the object.
      return value.is_object() && value.empty() ? Json{{"ok", nullptr}} : Json{{"error", value.dump()}};
    return value;
  }

  void sign_in() {
    Json answer = invoke("sign_in", {{"email", demo_email}, {"password", demo_password}});
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
  }

  // Makes the window that shows `page` ("main.html", "index.html") current.
  bool use_window(std::string_view page) {
    auto handles = support::webdriver_request("GET", driver.session() + "/window/handles");
    if (!handles) return false;
    for (const Json& handle : (*handles)["value"]) {
      support::webdriver_request("POST", driver.session() + "/window", {{"handle", handle}});
      Json path = driver.execute("return location.pathname");
      if (path.is_string() && path.get<std::string>().ends_with(page)) return true;
    }
    return false;
  }

  // Asks the current window until the script answers true.
  bool wait_until(const std::string& script, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      if (driver.execute(script) == Json(true)) return true;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  // The WebDriver id of the element `css` selects in the current window.
  std::string element(const std::string& css) {
    auto found = support::webdriver_request("POST", driver.session() + "/element",
                                            {{"using", "css selector"}, {"value", css}});
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return {};
    return (*found)["value"].begin().value().get<std::string>();
  }

  void type(const std::string& css, const std::string& text) {
    std::string id = element(css);
    ASSERT_FALSE(id.empty()) << css;
    support::webdriver_request("POST", driver.session() + "/element/" + id + "/value", {{"text", text}});
  }

  void click(const std::string& css) {
    std::string id = element(css);
    ASSERT_FALSE(id.empty()) << css;
    support::webdriver_request("POST", driver.session() + "/element/" + id + "/click", Json::object());
  }

  std::vector<Json> log_lines() {
    std::vector<Json> lines;
    std::istringstream in(read_text(log_file));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(Json::parse(line, nullptr, false));
    return lines;
  }

  support::TempDir root;
  fs::path log_file;
  std::unique_ptr<standin::Server> standin;
  support::WebDriverSession driver;
};

TEST_F(AppOnStandin, SignsInWithTheDemoAccount) {
  sign_in();

  // The masked log: the sign-in body without the password, then the
  // organization calls, in that order and under the new token. The pages
  // read the account's details once they hear of the sign-in; those reads
  // come after.
  std::vector<Json> auth;
  for (const Json& line : log_lines())
    if (line.value("path", "").starts_with("/api/auth/") && auth.size() < 3) auth.push_back(line);
  std::vector<std::string> seen;
  for (const Json& line : auth) seen.push_back(line.value("method", "") + " " + line.value("path", ""));
  ASSERT_EQ(seen, (std::vector<std::string>{"POST /api/auth/sign-in/email", "GET /api/auth/organization/list",
                                            "POST /api/auth/organization/set-active"}));
  EXPECT_EQ(auth[0]["body"], R"({"email":"demo@tallowmere.example","password":"***"})");
  EXPECT_FALSE(auth[0].contains("authorization"));
  EXPECT_EQ(auth[1]["authorization"], "Bearer ***");
  EXPECT_EQ(auth[2]["body"], R"({"organizationId":"org_harbour"})");
  EXPECT_EQ(read_text(log_file).find(demo_password), std::string::npos) << "the password reached the log";

  EXPECT_EQ(invoke("me"),
            Json({{"ok",
                   {{"clinic", "Harbour Lane Clinic"}, {"email", demo_email}, {"name", "Dr. Rowan Ashby"}}}}));
  Json report = invoke("session");
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  EXPECT_EQ(report["ok"]["signedIn"], true) << report.dump();
}

// A virtual microphone on the private PulseAudio fed a steady tone; every
// module it loads is unloaded again.
class VirtualMic {
 public:
  explicit VirtualMic(const fs::path& dir) {
    load({"module-null-sink", "sink_name=micfeed", "rate=48000", "channels=1"});
    load({"module-virtual-source", "source_name=vmic", "master=micfeed.monitor"});
    before = run({"pactl", "get-default-source"}).out;
    while (!before.empty() && before.back() == '\n') before.pop_back();
    run({"pactl", "set-default-source", "vmic"});
    const fs::path tone = dir / "tone.wav";
    if (run({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "30", "sine", "440", "vol", "0.5"}).code ==
        0)
      player = spawn({"paplay", "--device=micfeed", tone.string()});
  }
  ~VirtualMic() {
    end_child(player);
    if (!before.empty()) run({"pactl", "set-default-source", before});
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) run({"pactl", "unload-module", *it});
  }
  bool ok() const { return modules.size() == 2 && player > 0; }

 private:
  void load(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "load-module"});
    Ran ran = run(args);
    while (!ran.out.empty() && (ran.out.back() == '\n' || ran.out.back() == ' ')) ran.out.pop_back();
    if (ran.code == 0 && !ran.out.empty()) modules.push_back(ran.out);
  }

  std::vector<std::string> modules;
  std::string before;
  pid_t player = -1;
};

TEST_F(AppOnStandin, ARecordedVisitReachesTheServiceAndComesBackDrafted) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the private PulseAudio of with-services.sh --pulse";
  VirtualMic mic(root.path());
  ASSERT_TRUE(mic.ok()) << "the virtual microphone could not be made";
  sign_in();

  ASSERT_EQ(invoke("start_recording", {{"video", false}, {"consent", "verbal"}}), Json({{"ok", nullptr}}));
  std::this_thread::sleep_for(3s);
  Json stopped = invoke("stop_recording", {{"sendNow", true}});
  ASSERT_TRUE(stopped.contains("ok") && stopped["ok"].is_string()) << stopped.dump();
  const std::string id = stopped["ok"];
  ASSERT_FALSE(id.empty());

  // The stand-in holds the audio: an upload carrying seconds of sound.
  bool uploaded = false;
  std::string paths;
  for (const auto& seen : standin->requests()) {
    paths += seen.method + " " + seen.path + " " + seen.content_length.value_or("-") + "\n";
    if (seen.method != "POST" || !seen.path.ends_with("/audio") || seen.path.find(id) == std::string::npos) continue;
    std::size_t size = seen.content_length ? std::stoull(*seen.content_length) : 0;
    for (const auto& part : seen.parts) size = std::max(size, part.size);
    if (size > 4000) uploaded = true;  // well past a bare header
  }
  EXPECT_TRUE(uploaded) << "no audio body for " << id << " among\n" << paths;

  // The note is drafted after a few looks at the visit.
  Json visit;
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    invoke("status", {{"id", id}});
    visit = invoke("visit", {{"id", id}});
    if (visit.contains("ok") && visit["ok"].is_object() && visit["ok"].contains("note") &&
        visit["ok"]["note"].is_string() && !visit["ok"]["note"].get<std::string>().empty())
      break;
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(visit.contains("ok")) << visit.dump();
  ASSERT_TRUE(visit["ok"].contains("note") && visit["ok"]["note"].is_string()) << visit.dump();
  EXPECT_FALSE(visit["ok"]["note"].get<std::string>().empty()) << visit.dump();
}

TEST_F(AppOnStandin, TheNoteReachesTheClipboardAndTheLinkItsHandler) {
  const std::string note = "Assessment: improving.\nPlan: review in two weeks.";
  ASSERT_EQ(invoke("copy_note", {{"text", note}}), Json({{"ok", nullptr}}));
  Ran pasted;
  auto end = std::chrono::steady_clock::now() + 5s;
  do {
    pasted = run({"xclip", "-o", "-selection", "clipboard"}, 5s);
    if (pasted.out == note) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(pasted.out, note);

  ASSERT_EQ(invoke("open_link", {{"url", mail_link}}), Json({{"ok", nullptr}}));
  end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(received()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(received())) << "the handler never ran";
  EXPECT_EQ(read_text(received()), mail_link);
}

// The pages themselves: the sign-in form in both windows, in the shipped
// font, then the demo account signed in through the form, with nothing the
// pages' security policy refuses along the way.
TEST_F(AppOnStandin, ThePagesSignInThroughTheFormAndListTheVisits) {
  // Whatever the policy refuses from here on is noted in the window.
  const std::string watch =
      "window.refused = []; document.addEventListener('securitypolicyviolation', "
      "(e) => refused.push(e.violatedDirective + ' ' + e.blockedURI)); return true;";
  // check() also holds when no face of that name exists at all, so the
  // shipped face itself must be there and loaded.
  const std::string nunito =
      "await document.fonts.ready; return document.fonts.check('900 16px Nunito') && "
      "[...document.fonts].some((f) => f.family.replaceAll('\"', '') === 'Nunito' && f.status === 'loaded');";
  for (std::string_view page : {"main.html", "index.html"}) {
    ASSERT_TRUE(use_window(page)) << page;
    ASSERT_TRUE(wait_until("return document.querySelector('form #signIn') !== null")) << page << ": no sign-in form";
    driver.execute(watch);
    EXPECT_EQ(driver.execute(nunito), Json(true)) << page << ": Nunito is not loaded";
  }

  ASSERT_TRUE(use_window("main.html"));
  type("#email", demo_email);
  type("#password", demo_password);
  click("#signIn");
  const std::string names =
      "return [...document.querySelectorAll('%s .name')].map((e) => e.textContent).join('|') === "
      "'Maya Ortiz|Samuel Okafor';";
  auto names_in = [&](const char* where) {
    std::string script = names;
    return script.replace(script.find("%s"), 2, where);
  };
  EXPECT_TRUE(wait_until(names_in(".list-pane"))) << "the visit list did not show the demo visits";
  EXPECT_TRUE(wait_until("return document.querySelectorAll('#nav button').length === 5"));

  ASSERT_TRUE(use_window("index.html"));
  EXPECT_TRUE(wait_until("return document.querySelector('#signIn') === null")) << "the pop-over stayed signed out";
  EXPECT_TRUE(wait_until(names_in("#app .list"))) << "the pop-over's Recent list did not show the demo visits";

  for (std::string_view page : {"main.html", "index.html"}) {
    ASSERT_TRUE(use_window(page));
    EXPECT_EQ(driver.execute("return window.refused"), Json::array()) << page;
  }
}


// A drafted note on screen: edited, its flagged numbers confirmed, copied to
// the real clipboard, then, with signing turned on, signed; the stand-in
// holds the edit and lists the visit as signed.
TEST_F(AppOnStandin, ADraftedNoteIsEditedCheckedCopiedAndSigned) {
  sign_in();
  Json visits = invoke("visits");
  ASSERT_TRUE(visits.contains("ok")) << visits.dump();
  std::string id;
  for (const Json& row : visits["ok"])
    if (row.value("patient", Json()) == "Maya Ortiz" && row.value("status", "") == "review") id = row["id"];
  ASSERT_FALSE(id.empty()) << "no drafted visit of Maya Ortiz in " << visits.dump();

  ASSERT_TRUE(use_window("main.html"));
  const std::string row = "[...document.querySelectorAll('.list-pane .item')].find((e) => e.textContent.includes('Maya Ortiz'))";
  ASSERT_TRUE(wait_until("return " + row + " !== undefined")) << "the visit list never showed Maya Ortiz";
  driver.execute(row + ".click(); return true;");
  ASSERT_TRUE(wait_until("return document.getElementById('note') !== null")) << "the drafted note never showed";
  EXPECT_EQ(driver.execute("return document.getElementById('flag').textContent"),
            Json("Double-check these numbers. They aren't in what was said: 37.9, 14"));
  EXPECT_EQ(driver.execute("return document.getElementById('copy').disabled"), Json(true));

  type("#note", " Seen with her daughter.");
  const std::string typed = "return document.getElementById('note').value";
  ASSERT_TRUE(wait_until(typed + ".endsWith(' Seen with her daughter.')"));
  const std::string note = driver.execute(typed).get<std::string>();

  click("#checked");
  ASSERT_TRUE(wait_until("return document.getElementById('copy')?.disabled === false"));
  click("#copy");
  ASSERT_TRUE(wait_until("return document.getElementById('copy').textContent === 'Copied ✓'"));
  Ran pasted;
  auto end = std::chrono::steady_clock::now() + 5s;
  do {
    pasted = run({"xclip", "-o", "-selection", "clipboard"}, 5s);
    if (pasted.out == note) break;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(pasted.out, note);

  // Signing is a setting of the pages; the tabs redraw the view with it.
  driver.execute("localStorage.setItem('signing', '1'); return true;");
  driver.execute("document.querySelectorAll('[role=tab]')[1].click(); "
                 "document.querySelectorAll('[role=tab]')[0].click(); return true;");
  ASSERT_TRUE(wait_until("return document.getElementById('sign')?.disabled === false")) << "no Review and sign";
  click("#sign");
  ASSERT_TRUE(wait_until("return document.getElementById('confirmSign')?.disabled === false"));
  click("#confirmSign");
  ASSERT_TRUE(wait_until("return document.getElementById('signedNote') !== null", 20s)) << "the note never showed signed";
  EXPECT_EQ(driver.execute("return document.getElementById('signedNote').textContent"), Json(note));

  Json signed_visit = invoke("visit", {{"id", id}});
  ASSERT_TRUE(signed_visit.contains("ok")) << signed_visit.dump();
  EXPECT_EQ(signed_visit["ok"]["status"], "signed");
  EXPECT_EQ(signed_visit["ok"]["note"], note);
  Json listed = invoke("visits");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  std::string status;
  for (const Json& row : listed["ok"])
    if (row.value("id", "") == id) status = row.value("status", "");
  EXPECT_EQ(status, "signed") << listed.dump();
}

// The Settings page's microphone check on the real sound system: the meter
// leaves its floor (4%) while the virtual microphone plays its tone.
TEST_F(AppOnStandin, TheSettingsMeterRisesWhileTheMicrophoneHearsATone) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the private PulseAudio of with-services.sh --pulse";
  VirtualMic mic(root.path());
  ASSERT_TRUE(mic.ok()) << "the virtual microphone could not be made";
  sign_in();
  ASSERT_TRUE(use_window("main.html"));
  ASSERT_TRUE(wait_until("return document.getElementById('settingsTab') !== null"));
  click("#settingsTab");
  ASSERT_TRUE(wait_until("return document.querySelectorAll('#micCheck i').length === 28"));
  EXPECT_TRUE(wait_until("return [...document.querySelectorAll('#micCheck i')]"
                         ".some((bar) => parseFloat(bar.style.height) > 20);"))
      << "the meter stayed at its floor: "
      << driver.execute("return [...document.querySelectorAll('#micCheck i')].map((b) => b.style.height).join(' ')")
             .dump();
}

// A question asked through the Ask page is answered by the stand-in, one
// line per look, each line naming the visit it quotes.
TEST_F(AppOnStandin, AQuestionAskedOnTheAskPageShowsTheAnswerLines) {
  sign_in();
  ASSERT_TRUE(use_window("main.html"));
  ASSERT_TRUE(wait_until("return document.getElementById('askTab') !== null"));
  click("#askTab");
  ASSERT_TRUE(wait_until("return document.getElementById('askField') !== null"));
  type("#askField", "How long has it been worse at night?");
  click("#askButton");
  const std::string answered =
      "const lines = [...document.querySelectorAll('[aria-label=\"Answer\"] .item')];"
      "return lines.length > 0 && document.querySelector('#app p[role=\"status\"]') === null && "
      "lines.every((b) => b.querySelector('.name').textContent === "
      "'\u201cIt\\'s been about two weeks now, and it\\'s worse at night.\u201d' && "
      "/, at 0:04, said by the patient$/.test(b.querySelector('.when').textContent) && "
      "!b.textContent.includes('Invalid'));";
  EXPECT_TRUE(wait_until(answered, 30s)) << driver.execute("return document.getElementById('app').innerText").dump();
}

}  // namespace
