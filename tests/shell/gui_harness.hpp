// Runs the real GTK shell inside a test process: fresh HOME and XDG folders,
// the main context iterated by the test, script evaluated in either page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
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
inline app::Json eval(WebKitWebView* view, const std::string& body) {
  ScriptResult result = run_script(view, body);
  EXPECT_TRUE(result.value) << body << ": " << result.error;
  if (!result.value || *result.value == "undefined") return app::Json();
  return app::Json::parse(*result.value);
}

class Harness {
 public:
  // `home` holds HOME and the XDG folders; a fresh one by default.
  explicit Harness(platform::shell::Options options = {}, std::optional<std::filesystem::path> home = std::nullopt) {
    use_fresh_home(home.value_or(temp.path()));
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display");
    shell = std::make_unique<platform::shell::Shell>(std::move(options));
  }

  // Starts the application as the primary copy and waits for both pages.
  void start() {
    auto primary = shell->launch();
    ASSERT_TRUE(primary) << primary.error();
    ASSERT_TRUE(*primary) << "another copy of the application is running";
    ASSERT_TRUE(pump_until([&] { return shell->pages_loaded() || shell->failure(); })) << "pages did not load";
  }

  WebKitWebView* main_view() { return shell->view("main"); }
  WebKitWebView* ves_view() { return shell->view("ves"); }
  bool visible(std::string_view label) { return gtk_widget_get_visible(GTK_WIDGET(shell->window(label))); }

  support::TempDir temp;
  std::unique_ptr<platform::shell::Shell> shell;
};

}  // namespace gui
