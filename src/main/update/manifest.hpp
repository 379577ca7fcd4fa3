// The update manifest at <web host>/download/latest.json:
//   {"version": "1.1.0",
//    "packages": {"linux-x86_64": {"url": "https://...", "signature": "<.minisig text>"}}}
// One package per platform; each is the program's executable itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "main/desk/updater_state.hpp"

namespace app::update {

// This build's key in "packages": the system and the processor.
std::string_view platform_key();

// The trusted comment the signature of a release's package carries:
// "tallowmere <version> <platform>". Only it, not the manifest, is signed.
std::string release_comment(std::string_view version, std::string_view platform);

// The release this platform would install, or why the manifest is refused.
std::expected<PendingUpdate, std::string> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace app::update
