// The service's base URL: a setting of the build. The development build also
// takes TALLOWMERE_SERVICE_URL, but only as https to any host or plain http to
// a loopback host, so a stray variable cannot send tokens anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace api {

// 127.0.0.0/8 as a dotted quad, "[::1]" or "localhost": a host whose traffic
// never leaves this computer.
bool is_loopback_host(std::string_view host);
// Whether a request may go to `url`, an absolute URL with a host as curl
// reads it: https anywhere; plain http only in the development build, and
// only to a loopback host, so that no build sends a token or a recording in
// the clear over a network.
bool allowed_url(const std::string& url, bool dev_build);

// The URL the development build accepts from the environment, else nothing.
std::optional<std::string> accepted_override(std::string_view url);
// settings::web_host, or the accepted override in the development build.
std::string base_url();

}  // namespace api
