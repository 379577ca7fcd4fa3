// The navigation guard: both webviews stay on the embedded pages.
#pragma once

#include <string_view>

namespace shell_core {

// The scheme under which the shell serves the embedded pages, always with the
// host "localhost" and no port.
inline constexpr std::string_view app_scheme = "tallowmere";
inline constexpr std::string_view app_host = "localhost";

// Whether a webview may load `url`: only the application's own origin,
// scheme and host compared without regard to case, no port, no user name.
// Path, query and fragment are not looked at.
bool allow_navigation(std::string_view url);

// The same test, for the page that sends a message to the core.
bool is_own_origin(std::string_view url);

}  // namespace shell_core
