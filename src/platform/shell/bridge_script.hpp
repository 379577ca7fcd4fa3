#pragma once

#include <string>
#include <string_view>

namespace platform::shell {

// The name of the script message handler the bridge posts to.
inline constexpr const char* channel_name = "core";
// The global through which the shell delivers events to the bridge.
inline constexpr std::string_view event_entry = "__tallowmereEvent";

// The script injected into the top frame of every page at document start:
// `window.core` with `invoke` and `listen`, nothing more.
std::string bridge_script(std::string_view key);

}  // namespace platform::shell
