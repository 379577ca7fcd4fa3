/*
 * Takes the GTK application from registration to its exit code. The constructor connects
 * activation, the quit action and the signals; run() or launch() then brings the first activation,
 * which makes the web context, the windows and finally the core. An error from the context or from
 * setup is printed, stored and turned into an exit. Later activations only bring the running copy
 * forward. Quit and signals pass through on_exit_request, where the core can hold the exit back,
 * while request_exit does not ask it.
 */
#include "platform/shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <thread>

#include "base/hex.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "platform/clipboard/primary_selection.hpp"
#include "platform/opener/gio_opener.hpp"
#include "platform/secret_keychain.hpp"
#include "platform/shell/gl_renderer.hpp"
#include "platform/shell/invocation.hpp"
#include "platform/shell/main_loop.hpp"
#include "settings.hpp"
#include "shell_core/show.hpp"

namespace platform::shell {
namespace {

constexpr std::size_t channel_key_bytes = 16;
constexpr int start_failure_code = 1;
// An exit asked from another thread while the main loop is stuck still ends
// the process after this long.
constexpr auto exit_grace = std::chrono::seconds(5);

std::string random_key() {
  unsigned char bytes[channel_key_bytes];
  // Without random bytes the array would stay uninitialised, so the process stops rather than go
  // on with such a key.
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
  return base::hex(bytes);
}

gboolean on_signal(gpointer self) {
  static_cast<GtkShell*>(self)->on_exit_request();
  // Keeps the source installed, so a second signal still arrives after the core has held back the
  // first exit.
  return G_SOURCE_CONTINUE;
}

void on_quit_action(GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->on_exit_request(); }

}  // namespace

bool open_display() { return gtk_init_check(nullptr, nullptr); }

void report_start_failure(std::string_view reason) {
  // A string_view need not end in a null byte, so the length is passed along with the pointer.
  std::fprintf(stderr, "Tallowmere failed to start: %.*s\n", static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
}

// --- The handle -------------------------------------------------------------

void GtkHandle::emit(std::string_view event, const base::Json& payload) {
  // The lambda runs later on the main loop, when the caller's view and payload may be gone, so it
  // carries its own copies of both as text.
  post_to_main([&shell = shell_, event = std::string(event), text = encode_json(payload)] {
    shell.deliver_event(event, text);
  });
}

void GtkHandle::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

void GtkHandle::exit(int code) { shell_.request_exit(code); }

// --- The application --------------------------------------------------------

GtkShell::GtkShell(Options options)
    : options_(std::move(options)),
      keychain_(std::make_unique<SecretKeychain>()),
      clipboard_(std::make_unique<GtkClipboard>()),
      opener_(std::make_unique<GioOpener>()),
      handle_(*this, *keychain_, *clipboard_, *opener_),
      channel_key_(random_key()) {
  // WebDriver starts a copy per session, so automation runs unregistered.
  auto flags = options_.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  application_ = gtk_application_new(settings::app_id, flags);
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
  install_quit_action();
  install_signal_handlers();
}

GtkShell::~GtkShell() {
  // The process normally ends with _exit while all this is alive; tests that
  // end normally release it here.
  if (application_ != nullptr) g_object_unref(application_);
}

void GtkShell::install_quit_action() {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit_action), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(quit));
  // The action map holds its own reference, so the one from g_simple_action_new is given back.
  g_object_unref(quit);
  const char* accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(application_, "app.quit", accels);
}

void GtkShell::install_signal_handlers() {
  // GLib runs these callbacks from the main loop and not inside the signal handler, so on_signal
  // can call the core and GTK freely.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, this);
}

int GtkShell::run() {
  char program[] = "tallowmere";
  char* argv[] = {program, nullptr};
  int status = g_application_run(G_APPLICATION(application_), 1, argv);
  // A start-up failure outranks the stored code. A negative exit_code_ means no exit was asked
  // for, and GTK's own status is returned, as when a second launch hands over to the running copy.
  if (failure_) return start_failure_code;
  int code = exit_code_.load();
  return code >= 0 ? code : status;
}

std::expected<bool, std::string> GtkShell::launch() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string reason = error != nullptr ? error->message : "cannot register the application";
    g_clear_error(&error);
    return std::unexpected(reason);
  }
  // When another copy already owns the application id this one is remote, and the activate call
  // below is forwarded to that copy instead of running on_activate here.
  bool primary = !g_application_get_is_remote(G_APPLICATION(application_));
  g_application_activate(G_APPLICATION(application_));
  return primary;
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The flag is set before the work starts, so start-up is tried once even if it fails.
  if (!shell->activated_) {
    shell->activated_ = true;
    shell->first_activation();
    return;
  }
  // A second launch of the application.
  if (shell->core_ != nullptr) {
    shell->core_->on_run_event(base::RunEvent::reopen);
  } else {
    // core_ is null when no setup was given or it has not succeeded, so the shell shows itself.
    shell_core::show(shell->handle_);
  }
}

void GtkShell::first_activation() {
  // Asked before WebKit opens the display for its own drawing.
  std::shared_ptr<RendererProbe> probe = options_.renderer_probe;
  if (!probe) probe = egl_renderer_probe();
  without_gl_ = draws_without_gl(*probe, std::getenv("LIBGL_ALWAYS_SOFTWARE"));
  if (auto made = create_context(); !made) return fail(made.error());
  const config::App& config = config::app();
  // The pixels are constant data of the executable: the pixbuf borrows them.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon.width,
                                             config.icon.height, config.icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  keep_pages_out_of_primary();
  for (const config::Window& window : config.windows) create_window(window);
  if (!options_.setup) return;
  std::expected<base::CoreCalls*, std::string> ready;
  // This runs inside GTK's activate signal, and an exception must not unwind through its C frames.
  // Whatever setup throws becomes an ordinary error.
  try {
    ready = options_.setup(handle_);
  } catch (const std::exception& e) {
    ready = std::unexpected(std::string(e.what()));
  } catch (...) {
    ready = std::unexpected(std::string("an unexpected error"));
  }
  if (!ready) return fail(ready.error());
  // Set last: until here exit requests find no core and go straight to request_exit.
  core_ = *ready;
}

void GtkShell::fail(std::string reason) {
  // Printed first, because the next line moves the reason away.
  report_start_failure(reason);
  failure_ = std::move(reason);
  request_exit(start_failure_code);
}

void GtkShell::on_exit_request() {
  // True from the core means it keeps the application running.
  if (core_ != nullptr && core_->on_run_event(base::RunEvent::exit_requested)) return;
  request_exit(0);
}

void GtkShell::request_exit(int code) {
  int unset = -1;
  // The first request wins: after request_exit(3), a later request_exit(0) finds 3 instead of -1
  // and leaves it. Codes must be zero or more, since negative ones read as unset.
  exit_code_.compare_exchange_strong(unset, code);
  auto quit = [application = application_] { g_application_quit(G_APPLICATION(application)); };
  if (std::this_thread::get_id() == main_thread_) {
    quit();
    return;
  }
  post_to_main(quit);
  // Captures only the code, by value, so the detached thread never touches the shell. _exit ends
  // the process without running destructors or exit handlers.
  std::thread([code] {
    std::this_thread::sleep_for(exit_grace);
    _exit(code);
  }).detach();
}

std::optional<int> GtkShell::exit_code() const {
  int code = exit_code_.load();
  return code >= 0 ? std::optional<int>(code) : std::nullopt;
}

}  // namespace platform::shell
