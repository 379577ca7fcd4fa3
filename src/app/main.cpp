// The process entry: the desktop shell around the core.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>

#include "main/core_dumps.hpp"
#include "main/setup.hpp"
#include "main/tray/thread.hpp"
#include "platform/pulse/system_mics.hpp"
#include "platform/shell/command_line.hpp"
#include "platform/shell/shell.hpp"
#include "platform/tray/tray.hpp"
#include "settings.hpp"

int main(int argc, char** argv) {
  // First, so that every process started later inherits the limit.
  app::limit_core_dumps(settings::dev_build);
  // A peer that has gone away (the service, the update server) must make a
  // write fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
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
  steps.tray = [](base::Handle& handle) { return platform::start_tray(handle, app::default_tray_hooks()); };
  options->setup = [steps = std::move(steps)](base::Handle& handle) { return app::setup(handle, steps); };

  int code = 1;
  {
    // Never destroyed: detached threads may still hold the handle, so the
    // process ends below without running any teardown.
    auto* shell = new platform::shell::Shell(std::move(*options));
    code = shell->run();
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
