// What a command body gives back: one JSON value, or one error string.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::json;
using Answer = std::expected<Json, std::string>;

}  // namespace base
