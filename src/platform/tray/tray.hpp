// The tray as start-up asks for it, without GTK's headers.
#pragma once

#include <expected>
#include <string>

#include "base/handle.hpp"
#include "main/tray/thread.hpp"

namespace platform {

// The setup step: builds the tray icon and its menu and starts the tray
// thread. An image that does not decode fails it.
std::expected<void, std::string> start_tray(base::Handle& app, app::TrayHooks hooks);

}  // namespace platform
