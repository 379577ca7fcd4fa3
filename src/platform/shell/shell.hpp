// The desktop shell on GTK and WebKitGTK: one GtkApplication, the windows
// `main` and `ves` of the built-in configuration, one shared web context
// serving the embedded pages under tallowmere://localhost/, the page channel
// `window.core`, and the application handle the core works through. Its GTK
// side lives in gtk_shell.hpp, so including this pulls in no GTK header.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_calls.hpp"
#include "base/handle.hpp"

// GTK's and WebKitGTK's own names for the two types the tests look at,
// declared without their headers.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::shell {

class RefusingPort;
class RendererProbe;

struct Options {
  // Development build only: let WebKitWebDriver drive the windows.
  bool automation = false;
  // Runs once on the main thread after both windows exist and before any
  // command is served: start-up's core over the shell's handle, which the
  // pages' commands and the exit requests then go to. It stays start-up's;
  // an error ends start-up.
  std::function<std::expected<base::CoreCalls*, std::string>(base::Handle&)> setup;
  // Called once, when both pages have finished their first load.
  std::function<void()> on_pages_loaded;
  // Names the GL renderer, to choose how the web views draw; EGL's answer
  // on the display when unset.
  std::shared_ptr<RendererProbe> renderer_probe;
};

class GtkShell;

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

  base::Handle& handle();
  WebKitWebView* view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const;
  bool pages_loaded() const;
  // The code the application was asked to exit with, once it was.
  std::optional<int> exit_code() const;
  // Start-up's failure, once it failed.
  const std::optional<std::string>& failure() const;
  // The loopback port the web views' proxy points at, once the windows
  // exist: held by this process and never listened on.
  const RefusingPort* proxy_port() const;

  // An exit request, as from the quit action or SIGTERM, SIGINT, SIGHUP.
  void on_exit_request();
  // Ends the main loop; the process then exits with `code`. Any thread.
  void request_exit(int code);
  // Pushes an event to both pages. Main thread.
  void deliver_event(std::string_view event, const std::string& payload_json);

 private:
  std::unique_ptr<GtkShell> impl_;
};

// Connects GTK to the display, before the Shell is made; false when there is none.
bool open_display();

// Prints "Tallowmere failed to start" with the reason on standard error.
void report_start_failure(std::string_view reason);

}  // namespace platform::shell
