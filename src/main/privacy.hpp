// The system settings pane the pages offer next to a permission or
// disk-encryption warning.
#pragma once

#include <string_view>

namespace app {

// "disk" and "screen" name their panes; any other text the microphone's.
std::string_view privacy_pane_url(std::string_view what);

}  // namespace app
