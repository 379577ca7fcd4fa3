// Start-up: from the shell's "ready" to the core with its Desk placed and the
// background work that lives for the whole process.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/handle.hpp"
#include "main/core.hpp"
#include "rec/mics.hpp"

namespace app {

struct Desk;

// What setup calls of the other subsystems and the platform, in one place so
// that tests can follow the order with fakes.
struct Startup {
  // The application's local data directory.
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  std::string service_url;
  std::function<std::unique_ptr<rec::Mics>()> system_mics;
  // Builds the tray icon and its menu and starts the tray thread.
  std::function<std::expected<void, std::string>(Core&)> tray;
  // Starts the background sender.
  std::function<void(Desk&, base::Emitter&, base::Runtime&)> kick;
  // Starts the one-shot disk-encryption thread.
  std::function<void(Core&)> check_disk_encryption;
  // The one-time update check, run as a task.
  std::function<void(Core&)> check_update;
};

// The steps of the finished program.
Startup production_startup();

// Runs on the main thread before any command is served: places the Desk in
// `core` and starts the background work. An error ends start-up.
std::expected<void, std::string> setup(Core& core, const Startup& steps);

// The shell's setup step: makes the core over the shell's handle into `kept`,
// which start-up keeps for the life of the process, and runs setup on it.
std::expected<base::CoreCalls*, std::string> start_core(std::unique_ptr<Core>& kept, base::Handle& shell,
                                                   const Startup& steps);

// The service client's signed-out callback: `session` false to every window.
void emit_signed_out(base::Emitter& emitter);

}  // namespace app
