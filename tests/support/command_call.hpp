// A command dispatched as a page would send it, and its answer waited for.
#pragma once

#include <chrono>
#include <string_view>

#include "base/answer.hpp"
#include "main/core.hpp"

namespace support {

// The command's answer; a failed expectation when no command has that name or
// no answer came within `limit` (the answer is then "no answer").
base::Answer call(app::Core& core, std::string_view name, const base::Json& args = base::Json::object(),
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace support
