// The service's base URL: a setting of the build. The development build also
// takes TALLOWMERE_SERVICE_URL, but only as https to any host or plain http to
// a loopback host, so a stray variable cannot send tokens anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace api {

// The URL the development build accepts from the environment, else nothing.
std::optional<std::string> accepted_override(std::string_view url);
// settings::web_host, or the accepted override in the development build.
std::string base_url();

}  // namespace api
