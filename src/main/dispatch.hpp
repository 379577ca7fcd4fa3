// Routes every invocation from the pages to its command body.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/answer.hpp"
#include "base/handle.hpp"

namespace app {

using Reply = std::function<void(base::Answer)>;

// Called on the main thread. Returns false, running nothing, when `name` is
// no command; the shell then rejects with unknown_command(name). Otherwise
// `reply` is called exactly once: before dispatch returns for a synchronous
// command, from a task of the runtime for an asynchronous one. `args` moves
// on to the body, never copied on the main thread.
bool dispatch(base::Handle& app, std::string_view name, base::Json args, Reply reply);

// The shell's own words for an invocation it does not handle.
std::string unknown_command(std::string_view name);

}  // namespace app
