// Trimming typed text the way a clinician expects: every kind of white
// space at either end goes, including the no-break spaces a paste brings.
#pragma once

#include <string>
#include <string_view>

namespace api {

// `text` without Unicode white space (White_Space property) at either end.
std::string trim(std::string_view text);

}  // namespace api
