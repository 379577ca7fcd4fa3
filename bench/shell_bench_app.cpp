// The application exactly as main.cpp starts it, plus one line on the file
// descriptor given in TALLOWMERE_BENCH_FD once both pages have loaded. Built
// for the shell benchmark only; the product has no such hook.
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "main/setup.hpp"
#include "platform/shell/command_line.hpp"
#include "platform/shell/shell.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // as main.cpp
  auto options = platform::shell::parse_command_line(argc, argv);
  if (!options || !gtk_init_check(nullptr, nullptr)) return 1;
  std::unique_ptr<app::Core> core;  // kept, as main.cpp keeps it
  options->setup = [&core, steps = app::production_startup()](base::Handle& shell) {
    return app::start_core(core, shell, steps);
  };
  const char* fd = std::getenv("TALLOWMERE_BENCH_FD");
  int report = fd != nullptr ? std::atoi(fd) : -1;
  options->on_pages_loaded = [report] {
    if (report >= 0) (void)!write(report, "loaded\n", 7);
  };
  auto* shell = new platform::shell::Shell(std::move(*options));
  _exit(shell->run());
}
