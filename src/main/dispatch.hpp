// Routes every invocation from the pages to its command body.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/core_calls.hpp"
#include "main/core.hpp"

namespace app {

using Reply = base::Reply;

// Called on the main thread. Returns false, running nothing, when `name` is
// no command; Core::invoke then rejects with unknown_command(name). Otherwise
// `reply` is called exactly once: before dispatch returns for a synchronous
// command, from a task of the runtime for an asynchronous one, or with
// "busy" before dispatch returns when every slot the command may use is
// taken (command_slots.hpp).
// `args` moves on to the body, never copied on the main thread.
bool dispatch(Core& core, std::string_view name, base::Json args, Reply reply);

// The shell's own words for an invocation it does not handle.
std::string unknown_command(std::string_view name);

}  // namespace app
