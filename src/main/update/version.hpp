// Release versions: MAJOR.MINOR.PATCH with an optional pre-release part and
// optional build metadata, at most 64 characters, ordered by semantic-
// versioning precedence (build metadata is checked but takes no part).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after "-"
};

std::optional<Version> parse_version(std::string_view text);

// <0, 0 or >0 as `a` precedes, equals or follows `b`.
int compare(const Version& a, const Version& b);

// True only when both parse and `candidate` is strictly newer.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace app::update
