// The background work that setup starts for the life of the process.
#pragma once

#include "main/core.hpp"

namespace app {

// Starts the one-shot thread that learns whether the data folder's disk is encrypted.
void start_disk_check(Core& core);
// The one-time update check (run as a task by setup).
void check_update(Core& core);

}  // namespace app
