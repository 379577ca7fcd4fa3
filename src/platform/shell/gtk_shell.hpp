// The shell's implementation on GTK and WebKitGTK, private to
// src/platform/shell: the rest of the program sees it only through shell.hpp.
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
#include "base/core_calls.hpp"
#include "base/handle.hpp"
#include "platform/shell/gtk_windows.hpp"
#include "platform/shell/refusing_port.hpp"
#include "platform/shell/shell.hpp"

namespace platform::shell {

class GtkShell;

// The application handle over GTK. Lives as long as the process.
class GtkHandle final : public base::Handle {
 public:
  GtkHandle(GtkShell& shell, base::Keychain& keychain, base::Clipboard& clipboard, base::Opener& opener)
      : shell_(shell), keychain_(keychain), clipboard_(clipboard), opener_(opener) {}

  void emit(std::string_view event, const base::Json& payload) override;
  base::Runtime& runtime() override { return runtime_; }
  base::Keychain& keychain() override { return keychain_; }
  base::Clipboard* clipboard() override { return &clipboard_; }
  base::Opener* opener() override { return &opener_; }
  base::Windows& windows() override { return windows_; }
  void post(std::function<void()> fn) override;
  void exit(int code) override;

  GtkWindows& gtk_windows() { return windows_; }
  const GtkWindows& gtk_windows() const { return windows_; }

 private:
  GtkShell& shell_;
  base::Keychain& keychain_;
  base::Clipboard& clipboard_;
  base::Opener& opener_;
  GtkWindows windows_;
  base::Runtime runtime_;
};

class GtkShell {
 public:
  explicit GtkShell(Options options);
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell();

  // Runs the application until it exits and returns the exit code. A second
  // launch only re-opens the running copy and returns 0.
  int run();

  // For tests: registers and activates without entering the main loop (the
  // caller iterates the default main context). False when another copy of
  // the application runs and was re-opened instead.
  std::expected<bool, std::string> launch();

  base::Handle& handle() { return handle_; }
  WebKitWebView* view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const { return handle_.gtk_windows().find(label); }
  bool pages_loaded() const;
  // The code the application was asked to exit with, once it was.
  std::optional<int> exit_code() const;
  // Start-up's failure, once it failed.
  const std::optional<std::string>& failure() const { return failure_; }
  // The port the web views' proxy points at, once the web context exists.
  const RefusingPort* proxy_port() const { return proxy_port_ ? &*proxy_port_ : nullptr; }

  // An exit request, as from the quit action or SIGTERM, SIGINT, SIGHUP.
  void on_exit_request();
  // Ends the main loop; the process then exits with `code`. Any thread.
  void request_exit(int code);
  // Pushes an event to both pages. Main thread.
  void deliver_event(std::string_view event, const std::string& payload_json);

 private:
  struct Page {
    GtkShell* shell = nullptr;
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
  // The desktop's services the handle hands to the core.
  std::unique_ptr<base::Keychain> keychain_;
  std::unique_ptr<base::Clipboard> clipboard_;
  std::unique_ptr<base::Opener> opener_;
  GtkHandle handle_;
  // Start-up's, once setup has made it.
  base::CoreCalls* core_ = nullptr;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::optional<RefusingPort> proxy_port_;
  std::string channel_key_;
  std::vector<std::unique_ptr<Page>> pages_;
  bool activated_ = false;
  // The GL renderer is a software one: the views draw without compositing.
  bool without_gl_ = false;
  bool loaded_reported_ = false;
  int automation_views_ = 0;
  std::optional<std::string> failure_;
  std::atomic<int> exit_code_{-1};
  std::thread::id main_thread_ = std::this_thread::get_id();
};

}  // namespace platform::shell
