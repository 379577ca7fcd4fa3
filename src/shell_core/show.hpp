#pragma once

#include "base/handle.hpp"

namespace shell_core {

// Brings the main window forward and hides the tray pop-over. Main thread.
void show(base::Handle& app);

}  // namespace shell_core
