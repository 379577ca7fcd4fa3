// The built-in application configuration and the embedded pages. The values
// are fixed at build time: tools/assetgen turns config/tallowmere.json and
// every file of dist/ into constant data, and nothing of it is read from disk
// at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace config {

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct Window {
  std::string_view label;
  std::string_view page;  // a key of the embedded assets, without the leading "/"
  std::string_view title;
  WindowSize size;
  std::optional<WindowSize> min_size;
  bool center;
  bool resizable;
  bool visible;
  bool decorations;
  bool always_on_top;
  bool skip_taskbar;
};

struct Updater {
  std::string_view endpoint;  // https URL of the update manifest
  std::string_view pubkey;    // Base64 of the minisign public key text
  std::string_view windows_install_mode;
};

struct Package {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Straight RGBA rows from the top.
struct Icon {
  int width;
  int height;
  std::span<const std::uint8_t> rgba;
};

// One file of the page folder, stored as a single Brotli stream.
struct Asset {
  std::string_view key;  // "/" + the file's path in the page folder
  std::span<const std::uint8_t> stored;
  std::size_t size;  // bytes once decompressed
};

struct Assets {
  // Sorted by key, byte order, so lookups can bisect.
  std::span<const Asset> files;
  // "'sha256-…'" of every .mjs and then every .js file, for the script-src
  // directive of every page.
  std::span<const std::string_view> script_hashes;
};

// Which pages may talk to the core: the windows by exact label, on the
// application's own origin only.
struct Access {
  std::span<const std::string_view> windows;
  std::string_view origin;
};

struct App {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const Window> windows;
  std::string_view csp;  // the configured policy, one text
  Updater updater;
  Package package;
  Icon icon;
  Access access;
  Assets assets;
};

// The one configuration of this build.
const App& app();

}  // namespace config
