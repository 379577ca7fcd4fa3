// Draws the three tray images (44 x 44 RGBA) from the wordmark's disc and
// smile, and writes them as PNG files embedded in one C++ source:
//   idle     the face in black, the smile cut out: a template image
//   halo     the face in colour, red accents around it, a pale halo behind
//   no_halo  the same without the halo
// Usage: draw_tray_icons OUTPUT.cpp
#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int size = 44;
constexpr int oversample = 8;  // per axis, for smooth edges
constexpr double centre = size / 2.0;

struct Colour {
  double r, g, b, a;  // straight alpha, 0..1
};

Colour rgb(std::uint32_t hex, double alpha = 1.0) {
  return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alpha};
}

const Colour black = rgb(0x000000);
const Colour yellow = rgb(0xFFC23D);  // the wordmark's disc
const Colour ink = rgb(0x2B2722);     // its smile
const Colour red = rgb(0xD14A3D);
const Colour pale = rgb(0xFFE9A8, 0.9);

struct Point {
  double x, y;
};

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
  t = std::fmax(0.0, std::fmin(1.0, t));
  return distance(p, {a.x + t * dx, a.y + t * dy});
}

// The wordmark's smile, "M25 43 Q40 63.2 55 43" in its 80-unit box, as a
// polyline in image pixels for a face of `radius` around the centre.
std::vector<Point> smile(double radius) {
  double scale = 2 * radius / 80.0, origin = centre - radius;
  auto map = [&](double x, double y) { return Point{origin + x * scale, origin + y * scale}; };
  Point p0 = map(25, 43), p1 = map(40, 63.2), p2 = map(55, 43);
  std::vector<Point> line;
  for (int i = 0; i <= 64; ++i) {
    double t = i / 64.0, u = 1 - t;
    line.push_back({u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y});
  }
  return line;
}

bool near_line(Point p, const std::vector<Point>& line, double half_width) {
  for (std::size_t i = 1; i < line.size(); ++i)
    if (distance_to_segment(p, line[i - 1], line[i]) <= half_width) return true;
  return false;
}

// An arc of a ring around the centre, between two angles (degrees, 0 = right,
// counter-clockwise positive on screen), with round ends.
bool on_arc(Point p, double radius, double half_width, double from, double to) {
  constexpr double pi = 3.14159265358979323846;
  double angle = std::atan2(centre - p.y, p.x - centre) * 180 / pi;
  double r = distance(p, {centre, centre});
  auto within = [&](double a) { return a >= from && a <= to; };
  if (std::fabs(r - radius) <= half_width && (within(angle) || within(angle + 360) || within(angle - 360))) return true;
  for (double end : {from, to}) {
    Point tip{centre + radius * std::cos(end * pi / 180), centre - radius * std::sin(end * pi / 180)};
    if (distance(p, tip) <= half_width) return true;
  }
  return false;
}

Colour over(Colour top, Colour below) {
  double a = top.a + below.a * (1 - top.a);
  if (a <= 0) return {0, 0, 0, 0};
  auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

using Painter = std::function<Colour(Point)>;

// Averages premultiplied samples, then stores straight RGBA as PNG wants it.
std::vector<std::uint8_t> render(const Painter& paint) {
  std::vector<std::uint8_t> pixels(size * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < oversample; ++sy) {
        for (int sx = 0; sx < oversample; ++sx) {
          Colour c = paint({x + (sx + 0.5) / oversample, y + (sy + 0.5) / oversample});
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      }
      double n = oversample * oversample;
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255)); };
      std::uint8_t* px = &pixels[(y * size + x) * 4];
      px[0] = a > 0 ? byte(r / a) : 0;
      px[1] = a > 0 ? byte(g / a) : 0;
      px[2] = a > 0 ? byte(b / a) : 0;
      px[3] = byte(a / n);
    }
  }
  return pixels;
}

Colour idle(Point p) {
  constexpr double radius = 19;
  static const std::vector<Point> mouth = smile(radius);
  bool face = distance(p, {centre, centre}) <= radius;
  if (!face || near_line(p, mouth, 6 * 2 * radius / 80 / 2)) return {0, 0, 0, 0};
  return black;
}

Colour recording(Point p, bool halo) {
  constexpr double radius = 14;
  static const std::vector<Point> mouth = smile(radius);
  Colour c{0, 0, 0, 0};
  if (halo && distance(p, {centre, centre}) <= 21.5) c = over(pale, c);
  // Two red arcs on either side, like sound leaving the face.
  if (on_arc(p, 18, 1.2, -40, 40) || on_arc(p, 18, 1.2, 140, 220)) c = over(red, c);
  if (distance(p, {centre, centre}) <= radius) c = over(yellow, c);
  if (near_line(p, mouth, 1.3)) c = over(ink, c);
  return c;
}

std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    std::fputs("draw_tray_icons: PNG encoding failed\n", stderr);
    std::exit(1);
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) png_write_row(png, const_cast<png_bytep>(&rgba[y * size * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string as_array(const char* name, const std::vector<std::uint8_t>& bytes) {
  std::string text = "constexpr unsigned char " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text += (i % 16 == 0 ? "\n    " : " ") + std::to_string(bytes[i]) + ",";
  }
  return text + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: draw_tray_icons OUTPUT.cpp\n", stderr);
    return 2;
  }
  std::string source =
      "// Generated by tools/tray_icons/draw_tray_icons.cpp at build time. Do not edit.\n"
      "#include \"platform/tray/tray_images.hpp\"\n\n"
      "namespace platform {\nnamespace {\n\n";
  source += as_array("idle_png", encode_png(render(idle)));
  source += as_array("halo_png", encode_png(render([](Point p) { return recording(p, true); })));
  source += as_array("no_halo_png", encode_png(render([](Point p) { return recording(p, false); })));
  source +=
      "\n}  // namespace\n\n"
      "std::span<const unsigned char> tray_png(base::TrayImage image) {\n"
      "  switch (image) {\n"
      "    case base::TrayImage::halo: return halo_png;\n"
      "    case base::TrayImage::no_halo: return no_halo_png;\n"
      "    case base::TrayImage::idle: break;\n"
      "  }\n"
      "  return idle_png;\n"
      "}\n\n"
      "}  // namespace platform\n";
  std::ofstream out(argv[1], std::ios::binary);
  out << source;
  return out ? 0 : 1;
}
