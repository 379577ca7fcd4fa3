#include "shell_core/navigation.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace shell_core {
namespace {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  bool has_port = false;
  bool has_user = false;
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Scheme and authority of an absolute URL with "//"; nothing for anything
// else (data:, about:blank, mailto:, a relative reference).
std::optional<Origin> origin_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char))
    return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));

  Origin origin;
  origin.scheme = lower(url.substr(0, colon));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    origin.has_user = true;
    authority.remove_prefix(at + 1);
  }
  // A port is anything after the host's last ":" outside an IPv6 literal; an
  // empty one ("localhost:") is no port, as URL parsers read it.
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    origin.has_port = port_colon + 1 < authority.size();
    authority = authority.substr(0, port_colon);
  }
  origin.host = lower(authority);
  return origin;
}

}  // namespace

bool is_own_origin(std::string_view url) {
  auto origin = origin_of(url);
  return origin && origin->scheme == app_scheme && origin->host == app_host && !origin->has_port &&
         !origin->has_user;
}

// The pages are served only under the custom scheme. A second origin under
// http or https (a pseudo-host standing in for the scheme) is not needed on
// this shell: WebKitGTK loads custom schemes directly, so no such host is
// admitted here.
bool allow_navigation(std::string_view url) { return is_own_origin(url); }

}  // namespace shell_core
