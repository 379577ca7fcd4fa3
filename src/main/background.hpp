// The background work that setup starts for the life of the process.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/handle.hpp"

namespace app {

// Starts the one-shot thread that learns whether the data folder's disk is encrypted.
void start_disk_check(Handle& app);
// The one-time update check (run as a task by setup).
void check_update(Handle& app);

}  // namespace app

namespace api {
// Starts the background sender unless one runs already.
void kick(app::Handle& app);
}  // namespace api

namespace app {
struct Desk;
}

namespace store {
// Sign-out and account deletion: finishes the running visit and deletes the
// waiting visits owned by `user` or by nobody.
void drop_mine(app::Desk& desk, const std::optional<std::string>& user);
}  // namespace store
