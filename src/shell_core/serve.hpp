// Answers the pages' requests under the application's own origin from the
// embedded page folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_config.hpp"

namespace shell_core {

struct Served {
  int status = 200;  // 404 only when not even index.html is embedded
  std::string key;   // the asset answered, "/index.html" for a miss
  std::string content_type;
  std::optional<std::string> csp;  // the Content-Security-Policy header, HTML only
  std::vector<std::uint8_t> body;
};

// `path` is the request's path as it arrived (percent-encoded). Falls back to
// path + ".html", path + "/index.html", then "index.html"; keys compare
// exactly, case included. Every call decompresses afresh.
Served serve(const config::Assets& assets, std::string_view configured_csp, std::string_view path);

// The same over this build's embedded pages and configured policy.
Served serve(std::string_view path);

// Every header of the answer: its content type, no sniffing, and the policy
// on HTML pages. The shell and the page tests' host send exactly these.
std::vector<std::pair<std::string, std::string>> headers(const Served& served);

// The configured policy plus "script-src 'self'" and the script hashes.
std::string page_policy(std::string_view configured_csp, std::span<const std::string_view> script_hashes);

}  // namespace shell_core
