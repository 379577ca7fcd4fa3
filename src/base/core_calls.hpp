// The core as the shell sees it: the commands the pages invoke and the exit
// the desktop asks for. Start-up makes it over the shell's handle once both
// windows exist; every call runs on the main thread.
#pragma once

#include <functional>
#include <string_view>

#include "base/answer.hpp"

namespace base {

using Reply = std::function<void(Answer)>;

// What a page is answered while there is no core yet.
inline constexpr const char* not_ready = "Tallowmere is still starting.";

enum class RunEvent {
  reopen,          // a second launch of the application
  exit_requested,  // the application's quit action, SIGTERM, SIGINT or SIGHUP
};

class CoreCalls {
 public:
  virtual ~CoreCalls() = default;
  // Runs the command `name` for a page. `reply` is called exactly once:
  // before invoke returns for a synchronous command or a refusal (no such
  // command, arguments that do not fit), from a task for an asynchronous one.
  // `args` moves on to the body, never copied on the main thread.
  virtual void invoke(std::string_view name, Json args, Reply reply) = 0;
  // True when the shell must not exit (a visit records and quitting was not
  // confirmed: the clinician is asked instead).
  virtual bool on_run_event(RunEvent event) = 0;
};

}  // namespace base
