// The tray icon as start-up asks for it, without GTK's headers.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/handle.hpp"
#include "base/system/tray_icon.hpp"

namespace platform {

// The icon with the idle image and its menu, its clicks and menu items
// handed to the windows through `app` and its "quit" to `quit`. An image
// that does not decode fails it.
std::expected<std::shared_ptr<base::TrayIcon>, std::string> make_tray_icon(base::Handle& app,
                                                                          std::function<void(base::Handle&)> quit);

}  // namespace platform
