// The desktop shell on GTK and WebKitGTK: one GtkApplication, the windows
// `main` and `ves` of the built-in configuration, one shared web context
// serving the embedded pages under tallowmere://localhost/, the page channel
// `window.core`, and the application handle the core works through.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_config.hpp"
#include "base/answer.hpp"
#include "base/handle.hpp"
#include "main/desk/desk.hpp"
#include "platform/shell/gtk_windows.hpp"

namespace platform::shell {

struct Options {
  // Development build only: let WebKitWebDriver drive the windows.
  bool automation = false;
  // Runs once on the main thread after both windows exist and before any
  // command is served; an error ends start-up.
  std::function<std::expected<void, std::string>(app::Handle&)> setup;
  // Called once, when both pages have finished their first load.
  std::function<void()> on_pages_loaded;
};

class Shell;

// The application handle over GTK. Lives as long as the process.
class GtkHandle final : public app::Handle {
 public:
  GtkHandle(Shell& shell, Keychain& keychain) : shell_(shell), keychain_(keychain) {}

  void emit(std::string_view event, const app::Json& payload) override;
  app::Desk* desk() override { return desk_ptr_.load(); }
  void manage(std::unique_ptr<app::Desk> desk) override;
  rt::Runtime& runtime() override { return runtime_; }
  Keychain& keychain() override { return keychain_; }
  app::Windows& windows() override { return windows_; }
  void post(std::function<void()> fn) override;
  void exit(int code) override;

  GtkWindows& gtk_windows() { return windows_; }
  const GtkWindows& gtk_windows() const { return windows_; }

 private:
  Shell& shell_;
  Keychain& keychain_;
  GtkWindows windows_;
  std::unique_ptr<app::Desk> desk_;
  std::atomic<app::Desk*> desk_ptr_{nullptr};
  rt::Runtime runtime_;
};

class Shell {
 public:
  explicit Shell(Options options);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  // Runs the application until it exits and returns the exit code. A second
  // launch only re-opens the running copy and returns 0.
  int run();

  // For tests: registers and activates without entering the main loop (the
  // caller iterates the default main context). False when another copy of
  // the application runs and was re-opened instead.
  std::expected<bool, std::string> launch();

  app::Handle& handle() { return handle_; }
  WebKitWebView* view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const { return handle_.gtk_windows().find(label); }
  bool pages_loaded() const;
  // The code the application was asked to exit with, once it was.
  std::optional<int> exit_code() const;
  // Start-up's failure, once it failed.
  const std::optional<std::string>& failure() const { return failure_; }

  // An exit request, as from the quit action or SIGTERM, SIGINT, SIGHUP.
  void on_exit_request();
  // Ends the main loop; the process then exits with `code`. Any thread.
  void request_exit(int code);
  // Pushes an event to both pages. Main thread.
  void deliver_event(std::string_view event, const std::string& payload_json);

 private:
  struct Page {
    Shell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
  };

  static void on_activate(GApplication* application, gpointer self);
  void first_activation();
  std::expected<void, std::string> create_context();
  void create_window(const config::Window& window);
  void install_quit_action();
  void install_signal_handlers();
  void fail(std::string reason);

  // Page channel and pages (pages.cpp).
  Page& add_page(std::string label);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer page);
  void handle_message(Page& page, JSCValue* value, WebKitScriptMessageReply* reply);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer page);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer page);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer page);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer page);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer page);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);

  Options options_;
  std::unique_ptr<Keychain> keychain_;
  GtkHandle handle_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::string channel_key_;
  std::vector<std::unique_ptr<Page>> pages_;
  bool activated_ = false;
  bool loaded_reported_ = false;
  int automation_views_ = 0;
  std::optional<std::string> failure_;
  std::atomic<int> exit_code_{-1};
  std::thread::id main_thread_ = std::this_thread::get_id();
};

// Prints "Tallowmere failed to start" with the reason on standard error.
void report_start_failure(std::string_view reason);

}  // namespace platform::shell
