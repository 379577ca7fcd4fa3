// The three tray images, embedded as 44 x 44 RGBA PNG files. Drawn at build
// time by tools/tray_icons.
#pragma once

#include <span>

#include "base/system/tray_icon.hpp"

namespace platform {

std::span<const unsigned char> tray_png(base::TrayImage image);

}  // namespace platform
