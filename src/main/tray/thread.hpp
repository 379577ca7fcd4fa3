// The tray thread: wakes every 600 ms for the life of the process, hands a
// recording that reached its length limit to the auto-stop task, runs the
// store's expiry pass every 1000th wake-up and makes the icon blink while a
// recording runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/system/tray_icon.hpp"
#include "main/core.hpp"
#include "main/desk/visit.hpp"

namespace app {

inline constexpr std::chrono::milliseconds tray_tick{600};
inline constexpr std::uint64_t ticks_per_expiry = 1000;

// What the tray calls in other subsystems, injectable for tests;
// default_tray_hooks() fills each with the program's own form.
struct TrayHooks {
  // Whether the running recording has reached its length limit.
  visit::AtLimit at_limit;
  // Finishes a stopped visit and sends it at once; the appointment id when sent.
  visit::FinishStopped finish_visit;
  // The store's expiry pass, sparing the visit with that id; how many were old.
  std::function<std::size_t(const store::Store&, const std::optional<std::string>&)> expire;
};
TrayHooks default_tray_hooks();

class TrayThread {
 public:
  TrayThread(Core& core, std::shared_ptr<base::TrayIcon> icon, TrayHooks hooks)
      : core_(core), icon_(std::move(icon)), hooks_(std::move(hooks)) {}

  // One wake-up, without the sleep before it.
  void tick();
  // Sleeps and ticks until `stop` is requested (never, in the program).
  void run(std::stop_token stop);
  std::uint64_t ticks() const { return ticks_; }

 private:
  void expiry_pass(Desk& desk);
  void show_state(bool recording);

  Core& core_;
  std::shared_ptr<base::TrayIcon> icon_;
  TrayHooks hooks_;
  std::uint64_t ticks_ = 0;
  bool was_recording_ = false;
};

// Starts the tray thread on its own, for the life of the process. A thread
// that cannot be started ends the process.
void start_tray_thread(Core& core, std::shared_ptr<base::TrayIcon> icon, TrayHooks hooks);

}  // namespace app
