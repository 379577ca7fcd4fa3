// The check every id passes before it goes into a service URL.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace base {

inline constexpr const char* bad_id = "bad_id";

// 1 to 64 ASCII letters, digits, "-" or "_": the id itself, else "bad_id".
std::expected<std::string, std::string> safe(std::string_view id);

}  // namespace base
