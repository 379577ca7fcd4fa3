// The real windows and webviews, driven from inside the test process.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "gui_harness.hpp"
#include "main/desk/desk.hpp"
#include "main/dispatch.hpp"
#include "main/quitting.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/refusing_port.hpp"
#include "support/fake_mics.hpp"
#include "support/fake_recording.hpp"
#include "support/loopback_listener.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;

const std::string tricky = "\"q\" 'a' </script><script>alert(1)</script> \u2028\u2029 \\n \U0001F600";

struct Placed {
  std::shared_ptr<std::atomic<int>> finishes = std::make_shared<std::atomic<int>>(0);
  bool recording = false;
  // The test's start-up keeps the core, as the application does, for the
  // rest of the process: the shell outlives the test.
  app::Core* core = nullptr;
};

platform::shell::Options with_desk(const std::filesystem::path& root, Placed& placed) {
  platform::shell::Options options;
  options.setup = [root, &placed](base::Handle& handle) -> std::expected<base::CoreCalls*, std::string> {
    auto desk = std::make_unique<app::Desk>(
        std::make_unique<api::Api>("http://127.0.0.1:9", handle.keychain()),
        store::Store{root / "visits", store::locked_key(), false},
        std::make_unique<fake::Mics>(std::vector<std::string>{tricky, "USB"}, "USB"));
    if (placed.recording)
      desk->live.set(app::LiveVisit{std::make_unique<fake::Recording>(placed.finishes),
          store::Unsent(root, store::locked_key())});
    placed.core = new app::Core(handle);
    placed.core->place(std::move(desk));
    return placed.core;
  };
  return options;
}

// Records every delivery of `event` in the page, in window.got.
void listen_in(WebKitWebView* view, const std::string& event) {
  gui::eval(view, "window.got = window.got || []; await window.core.listen(" + Json(event).dump() +
                      ", (e) => window.got.push(e)); return true;");
}

Json received(WebKitWebView* view) { return gui::eval(view, "return window.got || [];"); }

class Shell : public ::testing::Test {
 protected:
  void start(bool recording = false) {
    placed.recording = recording;
    harness = std::make_unique<gui::Harness>(with_desk(root.path(), placed));
    harness->start();
  }
  Json invoke(const std::string& call, WebKitWebView* view = nullptr) {
    return gui::eval(view != nullptr ? view : harness->main_view(),
                     "try { return {ok: await " + call + "}; } catch (e) { return {error: e, type: typeof e}; }");
  }

  support::TempDir root;
  Placed placed;
  std::unique_ptr<gui::Harness> harness;
};

TEST_F(Shell, BothPagesLoadWithTheBridgeAndNothingElse) {
  start();
  struct Row {
    WebKitWebView* view;
    const char* uri;
    const char* view_name;
  } rows[] = {{harness->main_view(), "tallowmere://localhost/main.html", "main"},
              {harness->ves_view(), "tallowmere://localhost/index.html", "ves"}};
  for (const Row& row : rows) {
    Json page = gui::eval(row.view,
                          "return {href: location.href, title: document.title, view: document.body.dataset.view,"
                          " keys: Object.keys(window.core), secure: window.isSecureContext,"
                          " frozen: Object.isFrozen(window.core)};");
    EXPECT_EQ(page["href"], row.uri);
    EXPECT_EQ(page["title"], "Tallowmere");
    EXPECT_EQ(page["view"], row.view_name);
    EXPECT_EQ(page["keys"], Json({"invoke", "listen"}));
    EXPECT_EQ(page["secure"], true);
    EXPECT_EQ(page["frozen"], true);
  }
  EXPECT_TRUE(harness->visible("main"));
  EXPECT_FALSE(harness->visible("ves"));
  int width = 0, height = 0;
  gtk_window_get_size(harness->shell->window("main"), &width, &height);
  EXPECT_EQ(width, 980);
  EXPECT_EQ(height, 680);
}

TEST_F(Shell, InvokeResolvesWithJsonAndRejectsWithTheExactString) {
  start();
  for (WebKitWebView* view : {harness->main_view(), harness->ves_view()}) {
    EXPECT_EQ(invoke("window.core.invoke('mics')", view), Json({{"ok", {{"default", "USB"}, {"names", {tricky, "USB"}}}}}));
    EXPECT_EQ(invoke("window.core.invoke('e2e_log', {line: " + Json(tricky).dump() + "})", view),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("window.core.invoke('no_such_command')", view),
              Json({{"error", "command no_such_command not found"}, {"type", "string"}}));
    EXPECT_EQ(invoke("window.core.invoke('Mics')", view),
              Json({{"error", "command Mics not found"}, {"type", "string"}}));
    EXPECT_EQ(invoke("window.core.invoke('e2e_log', {line: 5})", view),
              Json({{"error", "invalid args for command `e2e_log`: `line` must be a string"}, {"type", "string"}}));
  }
  // A body's own error string reaches the page unchanged, from an asynchronous command too.
  EXPECT_EQ(invoke("window.core.invoke('claim_visit', {id: '../x'})")["type"], "string");
}

TEST_F(Shell, MalformedOrForeignMessagesRunNothing) {
  start();
  // Straight to the channel, past the bridge: the shell's answer is the raw reply text.
  const std::string channel = "window.webkit.messageHandlers.core.postMessage";
  struct Row {
    std::string message;
    std::string_view error;
  } raw[] = {
      {"42", platform::shell::malformed_message},
      {"({cmd: 'quit_now'})", platform::shell::malformed_message},
      {"'not json'", platform::shell::malformed_message},
      {"JSON.stringify({cmd: 'quit_now'})", platform::shell::refused_sender},
      {"JSON.stringify({key: 'guess', cmd: 'quit_now'})", platform::shell::refused_sender},
      {"'x'.repeat(" + std::to_string(platform::shell::max_message_bytes + 1) + ")",
       platform::shell::oversize_message},
  };
  for (const Row& row : raw) {
    Json answer = gui::eval(harness->main_view(), "return JSON.parse(await " + channel + "(" + row.message + "));");
    EXPECT_EQ(answer, Json({{"error", row.error}})) << row.message;
  }
  // Through the bridge: refused with a string.
  struct Bridged {
    std::string call;
    std::string_view error;
  } bridged[] = {
      {"window.core.invoke('quit_now', {x: '\\ud800'})", platform::shell::malformed_message},
      {"window.core.invoke('quit_now', {x: 'a\\udc00b'})", platform::shell::malformed_message},
      {"window.core.invoke('quit_now', {x: 10n})", ""},  // not serialisable: refused in the page
      {"window.core.invoke('copy_note', {text: 'x'.repeat(" + std::to_string(platform::shell::max_message_bytes) +
           ")})",
       platform::shell::oversize_message},
      // Bounded before it is parsed (the size cap is tested without WebKit).
      {"window.core.invoke('quit_now', {x: JSON.parse('['.repeat(20) + ']'.repeat(20))})",
       platform::shell::deep_message},
  };
  for (const Bridged& row : bridged) {
    Json answer = invoke(row.call);
    EXPECT_TRUE(answer.contains("error")) << row.call << ": " << answer;
    if (!row.error.empty()) {
      EXPECT_EQ(answer["error"], row.error) << row.call;
    }
    EXPECT_EQ(answer["type"], "string") << row.call;
  }
  gui::pump_for(200ms);
  EXPECT_FALSE(harness->shell->exit_code());
}

TEST_F(Shell, AFrameWithoutTheBridgeReachesNothing) {
  start();
  // A same-origin child frame gets no bridge; one from the embedded pages is
  // the only kind the policy and the guard let in at all.
  Json frame = gui::eval(harness->main_view(), R"(
      const frame = document.createElement('iframe');
      frame.src = 'index.html';
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
      document.body.append(frame);
      await loaded;
      const w = frame.contentWindow;
      let answer;
      try { answer = await w.webkit.messageHandlers.core.postMessage(JSON.stringify({cmd: 'quit_now'})); }
      catch (e) { answer = String(e && e.message || e); }
      return {core: typeof w.core, answer};)");
  EXPECT_EQ(frame["core"], "undefined");
  EXPECT_NE(frame["answer"].dump().find("refused"), std::string::npos) << frame;
  gui::pump_for(200ms);
  EXPECT_FALSE(harness->shell->exit_code());
}

TEST_F(Shell, AnEmittedEventReachesBothWindowsIntact) {
  start();
  listen_in(harness->main_view(), "update");
  listen_in(harness->ves_view(), "update");
  Json payload = {{"text", tricky}, {"n", 3}, {"list", {nullptr, true}}};
  std::thread([&] { harness->shell->handle().emit("update", payload); }).join();
  Json expected = Json::array({{{"event", "update"}, {"payload", payload}}});
  for (WebKitWebView* view : {harness->main_view(), harness->ves_view()})
    EXPECT_TRUE(gui::pump_until([&] { return received(view) == expected; }, 5s)) << received(view);

  // An unlistened handler gets nothing more.
  gui::eval(harness->main_view(), "const stop = await window.core.listen('update', () => {}); stop(); return 1;");
  harness->shell->handle().emit("sent", Json("a1"));
  gui::pump_for(200ms);
  EXPECT_EQ(received(harness->main_view()), expected);
}

TEST_F(Shell, NavigationLeavesOnlyForTheApplicationsOwnPages) {
  start();
  WebKitWebView* view = harness->main_view();
  for (const char* target : {"https://example.com/", "file:///etc/passwd", "tallowmere://localhost:8080/main.html",
                             "tallowmere://elsewhere/main.html", "data:text/html,hello", "about:blank"}) {
    gui::eval(view, "location.href = " + Json(target).dump() + "; return 1;");
    gui::pump_for(300ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tallowmere://localhost/main.html") << target;
    EXPECT_EQ(gui::eval(view, "return location.href;"), "tallowmere://localhost/main.html") << target;
  }
  gui::eval(view, "location.href = 'tallowmere://localhost/index.html'; return 1;");
  EXPECT_TRUE(gui::pump_until([&] { return std::string(webkit_web_view_get_uri(view)).ends_with("/index.html"); }));
}

TEST_F(Shell, WindowOpenOpensNothing) {
  start();
  GList* before = gtk_window_list_toplevels();
  guint count = g_list_length(before);
  g_list_free(before);
  Json opened = gui::eval(harness->main_view(),
                          "return [window.open('index.html'), window.open('https://example.com/', '_blank')]"
                          ".map((w) => w === null);");
  gui::pump_for(300ms);
  EXPECT_EQ(opened, Json({true, true}));
  GList* after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), count);
  g_list_free(after);
}

TEST_F(Shell, ThePolicyBlocksInlineScriptAndStyle) {
  start();
  Json result = gui::eval(harness->main_view(), R"(
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.ran = true;';
      document.head.append(script);
      const p = document.createElement('p');
      p.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.append(p);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {ran: window.ran === true, color: getComputedStyle(p).color, violations};)");
  EXPECT_EQ(result["ran"], false);
  EXPECT_NE(result["color"], "rgb(1, 2, 3)");
  EXPECT_FALSE(result["violations"].empty());
}

// GLib resolves every *.localhost name to loopback itself, so a host of that
// kind in the policy would let a page post note text to a local web server;
// and a preconnect, which the policy does not govern, opens a connection to
// any port. The server here is the test's own, on a free port.
TEST_F(Shell, APageReachesNoServerOnLoopback) {
  auto listener = support::LoopbackListener::open();
  ASSERT_TRUE(listener) << listener.error();
  start();
  const std::string host = "name.localhost:" + std::to_string((*listener)->port());
  // Every way a page sends data, each given three seconds to get through.
  const std::string attempts = "const host = " + Json(host).dump() + R"(;
      const url = `http://${host}/leak`, note = 'Assessment: BP 120/80';
      const link = document.createElement('link');
      link.rel = 'preconnect';
      link.href = `http://${host}/`;
      document.head.append(link);
      const settle = (attempt) => Promise.race([
        new Promise(attempt).then(() => 'reached', () => 'refused'),
        new Promise((resolve) => setTimeout(() => resolve('no answer'), 3000))]);
      const [fetched, xhr, socket, events] = await Promise.all([
        settle((ok, no) => fetch(url, {method: 'POST', body: note, mode: 'no-cors'}).then(ok, no)),
        settle((ok, no) => {
          const request = new XMLHttpRequest();
          request.open('POST', url);
          request.onload = ok;
          request.onerror = no;
          request.send(note);
        }),
        settle((ok, no) => {
          const s = new WebSocket(`ws://${host}/leak`);
          s.onopen = ok;
          s.onerror = no;
        }),
        settle((ok, no) => {
          const s = new EventSource(url);
          s.onopen = ok;
          s.onerror = () => { s.close(); no(); };
        })]);
      return {fetched, xhr, socket, events, beacon: navigator.sendBeacon(url, note)};)";
  for (WebKitWebView* view : {harness->main_view(), harness->ves_view()}) {
    Json tried = gui::eval(view, attempts);
    EXPECT_EQ(tried["fetched"], "refused") << tried;
    EXPECT_EQ(tried["xhr"], "refused") << tried;
  }
  // A beacon leaves after its call returns.
  gui::pump_for(1s);
  EXPECT_EQ((*listener)->heard(), std::vector<std::string>{});
}

// Where the pages' connections really go: to the loopback port the shell
// holds for their proxy, which only a test inside the process can listen on
// (nothing else can bind it; this test's process is its own). A page's
// preconnect, which no policy governs, must arrive there as a proxy's
// request; were the engine to use another proxy, or none, nothing would.
TEST_F(Shell, APagesConnectionGoesToTheProxyPortTheShellHolds) {
  start();
  const platform::shell::RefusingPort* proxy = harness->shell->proxy_port();
  ASSERT_NE(proxy, nullptr);
  ASSERT_EQ(::listen(proxy->socket(), 8), 0);
  gui::eval(harness->main_view(), R"(
      const link = document.createElement('link');
      link.rel = 'preconnect';
      link.href = 'https://elsewhere.example/';
      document.head.append(link);
      return true;)");
  int connection = -1;
  ASSERT_TRUE(gui::pump_until(
      [&] {
        pollfd waiting{proxy->socket(), POLLIN, 0};
        if (::poll(&waiting, 1, 50) == 1) connection = ::accept4(proxy->socket(), nullptr, nullptr, SOCK_CLOEXEC);
        return connection >= 0;
      },
      30s))
      << "no connection reached the proxy port";
  std::string heard;
  gui::pump_until(
      [&] {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 50) != 1) return false;
        char buffer[512];
        ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return true;
        heard.append(buffer, static_cast<std::size_t>(got));
        return heard.find("\r\n") != std::string::npos;
      },
      30s);
  ::close(connection);
  EXPECT_EQ(heard.substr(0, heard.find("\r\n")), "CONNECT elsewhere.example:443 HTTP/1.1");
}

TEST_F(Shell, ClosingMainHidesItAndTheProcessStays) {
  start();
  gtk_window_close(harness->shell->window("main"));
  gui::pump_for(200ms);
  EXPECT_FALSE(harness->visible("main"));
  EXPECT_FALSE(harness->shell->exit_code());
  // The page lives on and answers.
  EXPECT_EQ(invoke("window.core.invoke('e2e_log', {line: 'x'})"), Json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("window.core.invoke('open_main')", harness->ves_view()), Json({{"ok", nullptr}}));
  EXPECT_TRUE(gui::pump_until([&] { return harness->visible("main"); }));
}

// The pages are drawn for these sizes; the pop-over, which cannot be
// resized, once came out as tall as the screen.
TEST_F(Shell, BothWindowsShowAtTheirConfiguredSizes) {
  start();
  GtkWidget* ves = GTK_WIDGET(harness->shell->window("ves"));
  gtk_widget_show(ves);
  ASSERT_TRUE(gui::pump_until([&] { return gtk_widget_get_mapped(ves); }));
  // Whatever size the window settles at, the page hears of it by then.
  gui::pump_for(500ms);
  const std::pair<const char*, Json> sizes[] = {{"main", Json::array({980, 680})}, {"ves", Json::array({380, 600})}};
  for (const auto& [label, size] : sizes)
    EXPECT_EQ(gui::eval(harness->shell->view(label), "return [window.innerWidth, window.innerHeight];"), size) << label;
}

TEST_F(Shell, PopOverHidesWhenClosed) {
  start();
  gtk_widget_show(GTK_WIDGET(harness->shell->window("ves")));
  gtk_window_close(harness->shell->window("ves"));
  gui::pump_for(200ms);
  EXPECT_FALSE(harness->visible("ves"));
  EXPECT_NE(harness->ves_view(), nullptr);
}

TEST_F(Shell, QuitWhileRecordingAsksInsteadOfExiting) {
  start(/*recording=*/true);
  listen_in(harness->main_view(), "confirm-quit");
  listen_in(harness->ves_view(), "confirm-quit");
  gtk_widget_hide(GTK_WIDGET(harness->shell->window("main")));
  ASSERT_EQ(raise(SIGTERM), 0);
  Json expected = Json::array({{{"event", "confirm-quit"}, {"payload", nullptr}}});
  for (WebKitWebView* view : {harness->main_view(), harness->ves_view()})
    EXPECT_TRUE(gui::pump_until([&] { return received(view) == expected; }, 5s)) << received(view);
  EXPECT_TRUE(harness->visible("main"));
  EXPECT_FALSE(harness->shell->exit_code());
  EXPECT_EQ(*placed.finishes, 0);

  // Finishing is the page's: quit_now then exits at once with 0.
  invoke("window.core.invoke('quit_now')");
  EXPECT_TRUE(gui::pump_until([&] { return harness->shell->exit_code().has_value(); }));
  EXPECT_EQ(harness->shell->exit_code(), 0);
}

TEST_F(Shell, SignalsWhileIdleExitWithZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A fresh application in a child process, so each signal meets its own.
      start();
      raise(signal);
      gui::pump_until([&] { return harness->shell->exit_code().has_value(); }, 5s);
      _exit(harness->shell->exit_code().value_or(99));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << signal;
    EXPECT_EQ(WEXITSTATUS(status), 0) << signal;
  }
}

TEST_F(Shell, TheApplicationsQuitActionIsAnExitRequest) {
  start(/*recording=*/true);
  listen_in(harness->main_view(), "confirm-quit");
  g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr);
  EXPECT_TRUE(gui::pump_until([&] { return received(harness->main_view()).size() == 1; }, 5s));
  EXPECT_FALSE(harness->shell->exit_code());

  // Once nothing records, the same action exits with 0.
  placed.core->desk()->live.take();
  g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), "quit", nullptr);
  EXPECT_EQ(harness->shell->exit_code(), 0);
}

TEST_F(Shell, ASecondLaunchReopensTheFirstOnesMainWindow) {
  start();
  gtk_widget_hide(GTK_WIDGET(harness->shell->window("main")));
  pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    std::string binary = std::string(TEST_BINARY_DIR) + "/tallowmere";
    execl(binary.c_str(), binary.c_str(), nullptr);
    _exit(127);
  }
  int status = -1;
  bool ended = gui::pump_until([&] { return waitpid(second, &status, WNOHANG) == second; }, 10s);
  if (!ended) {  // a copy left behind would hold the name against every later test
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  ASSERT_TRUE(ended) << "the second launch kept running";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(gui::pump_until([&] { return harness->visible("main"); }, 5s));
  EXPECT_FALSE(harness->visible("ves"));
}

TEST_F(Shell, BothWindowsShareLocalStorage) {
  start();
  gui::eval(harness->ves_view(),
            "window.changes = []; window.addEventListener('storage', (e) => window.changes.push([e.key, e.newValue]));"
            " return 1;");
  gui::eval(harness->main_view(), "localStorage.setItem('mode', 'video'); return 1;");
  EXPECT_TRUE(gui::pump_until([&] {
    return gui::eval(harness->ves_view(), "return window.changes;") == Json::array({{"mode", "video"}});
  }, 5s));
}

TEST_F(Shell, LocalStorageOutlivesTheProcess) {
  // Each process ends the way the application ends: quit_now, then _exit
  // after the loop. A fresh process on the same folders still has the value.
  // (Children only: a forked D-Bus connection is no use to a child.)
  auto run_child = [&](const std::string& script) {
    pid_t child = fork();
    if (child == 0) {
      gui::Harness again(with_desk(root.path(), placed), root.path() / "shared");
      again.start();
      Json value = gui::eval(again.main_view(), script);
      gui::eval(again.main_view(), "window.core.invoke('quit_now'); return 1;");
      gui::pump_until([&] { return again.shell->exit_code().has_value(); }, 5s);
      _exit(value == "video" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run_child("localStorage.setItem('mode', 'video'); return localStorage.getItem('mode');"), 0);
  EXPECT_EQ(run_child("return localStorage.getItem('mode');"), 0);
}

TEST_F(Shell, AFailedSetupEndsStartUp) {
  platform::shell::Options options;
  options.setup = [](base::Handle&) -> std::expected<base::CoreCalls*, std::string> { return std::unexpected("no tray"); };
  gui::Harness failing(std::move(options));
  auto primary = failing.shell->launch();
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ(failing.shell->failure(), "no tray");
  EXPECT_EQ(failing.shell->exit_code(), 1);
}

}  // namespace
