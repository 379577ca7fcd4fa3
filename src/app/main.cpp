// The process entry: start-up makes the desktop shell, then the core over the
// shell's handle, and keeps the core (with its Desk) for the life of the process.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>

#include "main/core.hpp"
#include "main/core_dumps.hpp"
#include "main/debug_channels.hpp"
#include "main/quitting.hpp"
#include "main/setup.hpp"
#include "main/tray/thread.hpp"
#include "platform/pulse/system_mics.hpp"
#include "platform/shell/command_line.hpp"
#include "platform/shell/shell.hpp"
#include "platform/tray/tray.hpp"
#include "settings.hpp"

int main(int argc, char** argv) {
  // First, so that every process started later inherits the limit, and
  // neither WebKit nor any process it starts sees a debugging channel asked.
  app::limit_core_dumps(settings::dev_build);
  app::close_debugging_channels(settings::dev_build);
  // A peer that has gone away (the service, the update server) must make a
  // write fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Each command runs on a thread of its own, and glibc gives threads arenas
  // of their own, up to eight per core, each kept at the most it ever held: a
  // window's return that read a clinic's lists while a recording's threads
  // held the other arenas made new ones, megabytes the process kept for good.
  // Two, the main thread's and one the other threads share, hold what they
  // allocate at once, which is little but those reads.
  mallopt(M_ARENA_MAX, 2);
  auto options = platform::shell::parse_command_line(argc, argv);
  if (!options) {
    platform::shell::report_start_failure(options.error());
    return 2;
  }
  if (!platform::shell::open_display()) {
    platform::shell::report_start_failure("cannot open the display");
    return 1;
  }
  app::Startup steps = app::production_startup();
  steps.system_mics = platform::system_mics;
  steps.tray = [](app::Core& core) -> std::expected<void, std::string> {
    auto icon = platform::make_tray_icon(core, [&core](base::Handle&) { app::quit(core); });
    if (!icon) return std::unexpected(icon.error());
    // The tray thread keeps the icon for the life of the process.
    app::start_tray_thread(core, *icon, app::default_tray_hooks());
    return {};
  };
  // Never destroyed, like the shell below: detached threads may still hold
  // either, so the process ends without running any teardown.
  std::unique_ptr<app::Core> core;
  options->setup = [&core, steps = std::move(steps)](base::Handle& shell) { return app::start_core(core, shell, steps); };

  int code = 1;
  {
    auto* shell = new platform::shell::Shell(std::move(*options));
    code = shell->run();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
