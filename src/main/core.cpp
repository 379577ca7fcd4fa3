/*
 * Routes page commands to dispatch, answering unknown names with an error, and run events to their
 * handler.
 */
#include "main/core.hpp"

#include "main/desk/desk.hpp"
#include "main/dispatch.hpp"
#include "main/quitting.hpp"

namespace app {

Core::Core(base::Handle& shell) : shell_(shell) {}

Core::~Core() = default;

void Core::place(std::unique_ptr<Desk> desk) {
  desk_ = std::move(desk);
  // Published last, so other threads see either null or a complete Desk.
  desk_ptr_.store(desk_.get());
}

void Core::invoke(std::string_view name, base::Json args, base::Reply reply) {
  if (!dispatch(*this, name, std::move(args), reply)) reply(std::unexpected(unknown_command(name)));
}

bool Core::on_run_event(base::RunEvent event) { return handle_run_event(*this, event); }

}  // namespace app
