// Paths that carry an id. An id goes into a path only after app::safe has
// accepted it, whoever gave it (a page or the service): an id such as
// "a/../../account/delete" would otherwise change which endpoint is called.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace api {

// "api/v1/appointments/" + id + tail (tail "", "/status", "/sign", "/retry",
// "/audio"), or "bad_id".
std::expected<std::string, std::string> appointment_path(std::string_view id, std::string_view tail = "");
// "api/v1/ask/" + id, or "bad_id".
std::expected<std::string, std::string> ask_path(std::string_view id);

}  // namespace api
