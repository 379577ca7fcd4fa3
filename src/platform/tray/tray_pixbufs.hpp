// The embedded tray images decoded for GTK.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <expected>
#include <span>
#include <string>

namespace platform {

inline constexpr int tray_image_size = 44;

// One PNG file to RGBA pixels: 44 x 44, 8 bits a channel, with alpha. The
// caller owns the reference.
std::expected<GdkPixbuf*, std::string> decode_tray_png(std::span<const unsigned char> png);

// The idle, halo and no-halo images, in that order.
std::expected<std::array<GdkPixbuf*, 3>, std::string> decode_tray_images();

}  // namespace platform
