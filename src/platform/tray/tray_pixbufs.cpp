/*
 * Decodes the embedded tray PNGs into pixbufs, accepting only the exact size and pixel layout
 * expected. Each image goes through a loader of its own. The set is all or nothing: one failure
 * releases the images already decoded, and on success the caller owns a reference to each.
 */
#include "platform/tray/tray_pixbufs.hpp"

#include <memory>

#include "platform/tray/tray_images.hpp"

namespace platform {

std::expected<GdkPixbuf*, std::string> decode_tray_png(std::span<const unsigned char> png) {
  if (png.empty()) return std::unexpected("a tray image does not decode");
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new_with_type("png", &error),
                                                                     g_object_unref);
  bool decoded = loader && gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error);
  // Closing ends the decode; it must happen even after a failed write.
  if (loader) decoded = gdk_pixbuf_loader_close(loader.get(), decoded ? &error : nullptr) && decoded;
  // The close after a failed write got no error slot, because GLib must not be handed an error
  // that is already set. The details are dropped here.
  g_clear_error(&error);
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  bool fits = pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == tray_image_size &&
              gdk_pixbuf_get_height(pixbuf) == tray_image_size && gdk_pixbuf_get_has_alpha(pixbuf) &&
              gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_n_channels(pixbuf) == 4;
  if (!fits) return std::unexpected("a tray image does not decode");
  // The loader owns the pixbuf and is released on return, so the caller needs its own reference.
  return GDK_PIXBUF(g_object_ref(pixbuf));
}

std::expected<std::array<GdkPixbuf*, 3>, std::string> decode_tray_images() {
  std::array<GdkPixbuf*, 3> images{};
  const std::array<base::TrayImage, 3> order{base::TrayImage::idle, base::TrayImage::halo, base::TrayImage::no_halo};
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto image = decode_tray_png(tray_png(order[i]));
    if (!image) {
      // Slots not yet filled are still null.
      for (GdkPixbuf* done : images)
        if (done != nullptr) g_object_unref(done);
      return std::unexpected(image.error());
    }
    images[i] = *image;
  }
  return images;
}

}  // namespace platform
