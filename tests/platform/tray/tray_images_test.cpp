#include <gtest/gtest.h>

#include "platform/tray/tray_images.hpp"
#include "platform/tray/tray_pixbufs.hpp"

namespace {

struct Census {
  int opaque = 0;   // alpha above half
  int coloured = 0; // any channel above 0 where visible
  int red = 0;      // clearly red where visible
};

Census count(GdkPixbuf* image) {
  Census c;
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < platform::tray_image_size; ++y) {
    for (int x = 0; x < platform::tray_image_size; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      if (p[3] == 0) continue;
      if (p[3] > 128) ++c.opaque;
      if (p[0] || p[1] || p[2]) ++c.coloured;
      if (p[3] > 200 && p[0] > 180 && p[1] < 110 && p[2] < 110) ++c.red;
    }
  }
  return c;
}

TEST(TrayImages, ThreeRgbaImagesOf44PixelsInTheirRoles) {
  auto images = platform::decode_tray_images();
  ASSERT_TRUE(images) << images.error();
  auto [idle, halo, plain] = *images;
  Census at_rest = count(idle), with_halo = count(halo), without = count(plain);

  // The idle icon is a template: black on transparent.
  EXPECT_EQ(at_rest.coloured, 0);
  EXPECT_GT(at_rest.opaque, 500);
  // The recording images are in colour with red accents; only one has the halo.
  EXPECT_GT(with_halo.red, 20);
  EXPECT_GT(without.red, 20);
  EXPECT_GT(with_halo.opaque, without.opaque + 200);
  for (GdkPixbuf* image : *images) g_object_unref(image);
}

TEST(TrayImages, AnythingButA44PixelRgbaPngIsRefused) {
  auto idle = platform::tray_png(base::TrayImage::idle);
  std::vector<unsigned char> corrupt(idle.begin(), idle.end());
  corrupt[20] ^= 0xff;  // inside the header, whose checksum then fails
  EXPECT_FALSE(platform::decode_tray_png(corrupt));
  EXPECT_FALSE(platform::decode_tray_png({}));
  const unsigned char not_png[] = "GIF89a";
  EXPECT_FALSE(platform::decode_tray_png(not_png));

  GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(small, 0);
  gchar* png = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(small, &png, &size, "png", nullptr, nullptr));
  EXPECT_FALSE(platform::decode_tray_png({reinterpret_cast<unsigned char*>(png), size})) << "16 x 16";
  g_free(png);
  g_object_unref(small);
}

}  // namespace
