#pragma once

#include "base/handle.hpp"

namespace app {

// Brings the main window forward and hides the tray pop-over. Main thread.
void show(base::Handle& app);

}  // namespace app
