// The settings of the build that the pages show: the service's web site and
// the support address. Page files name them by placeholder
// (@TALLOWMERE_WEB_HOST@, @TALLOWMERE_SUPPORT_EMAIL@, as the CMake settings
// are called) and the build writes the configured values in when it embeds
// them, so one configure sets the core and the pages alike.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace assetgen {

struct PageSettings {
  std::string web_host;
  std::string support_email;
};

// Refuses a value that a script string, JSON or HTML would read differently
// from the address it is: only letters, digits and - . _ ~ : / @ + pass.
std::expected<void, std::string> check_page_settings(const PageSettings& settings);

// The text with every placeholder filled in; a placeholder the build does not
// know (a typo) is an error rather than a page that shows it.
std::expected<std::string, std::string> fill_page_settings(std::string_view text, const PageSettings& settings);

}  // namespace assetgen
