// Runs the real GTK shell inside a test process: fresh HOME and XDG folders,
// the main context iterated by the test, script evaluated in either page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <execinfo.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/answer.hpp"
#include "platform/shell/shell.hpp"
#include "support/temp_dir.hpp"

namespace gui {

using namespace std::chrono_literals;

// Points every folder GTK and WebKit write to into `root`.
inline void use_fresh_home(const std::filesystem::path& root) {
  for (const char* dir : {"home", "home/.local/share", "home/.cache", "home/.config"})
    std::filesystem::create_directories(root / dir);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
}

// Iterates the default main context until `done` holds or `limit` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

struct ScriptResult {
  std::optional<std::string> value;  // the body's result as JSON text
  std::string error;                 // the rejection's message
};

// Runs `body` as an async function in the page of `view`; its result is
// returned as JSON text.
inline ScriptResult run_script(WebKitWebView* view, const std::string& body) {
  struct Pending {
    bool done = false;
    ScriptResult result;
  } pending;
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            p->result.value = text;
            g_free(text);
          } else {
            p->result.value = "undefined";
          }
          g_object_unref(value);
        } else {
          p->result.error = error != nullptr ? error->message : "no result";
          g_clear_error(&error);
        }
        p->done = true;
      },
      &pending);
  if (!pump_until([&] { return pending.done; })) pending.result.error = "timed out";
  return pending.result;
}

// The result of `body` parsed, failing the test when the script failed.
inline base::Json eval(WebKitWebView* view, const std::string& body) {
  ScriptResult result = run_script(view, body);
  EXPECT_TRUE(result.value) << body << ": " << result.error;
  if (!result.value || *result.value == "undefined") return base::Json();
  return base::Json::parse(*result.value);
}

// Ends the test program with its result once everything is reported,
// without the exit-time teardown of WebKit and GTK that the application
// never goes through either.
class EndLikeTheApplication : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::fflush(nullptr);
    _exit(unit.Passed() ? 0 : 1);
  }
};

// A crash in a gui test prints where it happened before the process dies.
inline void print_stack_on_crash(int signal) {
  static const char heading[] = "\nfatal signal; the stack:\n";
  static_cast<void>(::write(STDERR_FILENO, heading, sizeof heading - 1));
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  ::raise(signal);
}

inline const bool gui_program_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndLikeTheApplication);
  struct sigaction action {};
  action.sa_handler = print_stack_on_crash;
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGABRT}) sigaction(signal, &action, nullptr);
  return true;
}();

class Harness {
 public:
  // `home` holds HOME and the XDG folders; a fresh one by default.
  explicit Harness(platform::shell::Options options = {}, std::optional<std::filesystem::path> home = std::nullopt) {
    use_fresh_home(home.value_or(temp.path()));
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display");
    shell = std::make_unique<platform::shell::Shell>(std::move(options));
  }

  // The shell is made to live as long as its process: the application
  // leaves with _exit and never tears it down, and its threads (a command
  // still reading the keychain, a page's late message) may use it to the
  // end. So does a test's: the commands the pages started are let finish,
  // the shell is kept, and the test program ends as the application does.
  // (So each test needs a process of its own, as ctest gives it: a second
  // shell in one process would find the first one's name taken.)
  ~Harness() {
    if (!shell) return;
    pump_until([&] { return shell->handle().runtime().running() == 0; }, 30s);
    static_cast<void>(shell.release());
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Starts the application as the primary copy and waits for both pages.
  void start() {
    auto primary = shell->launch();
    ASSERT_TRUE(primary) << primary.error();
    ASSERT_TRUE(*primary) << "another copy of the application is running";
    // Two web processes start from cold: generous, for a busy machine.
    ASSERT_TRUE(pump_until([&] { return shell->pages_loaded() || shell->failure(); }, 30s)) << "pages did not load";
  }

  WebKitWebView* main_view() { return shell->view("main"); }
  WebKitWebView* ves_view() { return shell->view("ves"); }
  bool visible(std::string_view label) { return gtk_widget_get_visible(GTK_WIDGET(shell->window(label))); }

  support::TempDir temp;
  std::unique_ptr<platform::shell::Shell> shell;
};

}  // namespace gui
