// Which links the pages may hand to the desktop: a page of the service's web
// site, or a mail draft to a plain address with at most one subject and one
// body, each percent-encoded.
#pragma once

#include <string>
#include <string_view>

namespace app {

// "https://" + the web host + "/": compared byte for byte.
std::string site_prefix();

bool link_allowed(std::string_view url, std::string_view site);
inline bool link_allowed(std::string_view url) { return link_allowed(url, site_prefix()); }

// What open_link answers when the desktop cannot open an allowed link.
inline constexpr const char* cannot_open =
    "Couldn't open that. Check that a browser and an email app are set up.";

}  // namespace app
