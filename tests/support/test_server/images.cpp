/*
 * Draws pictures from a seed and turns them into encoded bytes. For the drawn PNG and JPEG
 * pictures, a shading function computes each pixel from its position alone, the results fill a
 * pixbuf, and gdk-pixbuf encodes that into a string. The one-colour picture goes straight to
 * libpng one row at a time, so its full pixel area is never held in memory. Encoding failures
 * surface as std::runtime_error.
 */
#include "support/test_server/images.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/base64.hpp"

namespace kestrune::testing::test_server {
namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
};

// A colour of the given hue (0..1) at fixed saturation and lightness, so
// every seed gives a pleasant one.
Rgba hue_colour(double hue, double lightness) {
  // The three offsets read one clipped wave a third of a turn apart. With hue 0 and lightness
  // 0.55, k is 1 for red and 0 for green and blue, giving about 0.80 against 0.30.
  auto channel = [&](double offset) {
    double t = std::fmod(hue + offset, 1.0);
    double k = std::clamp(std::abs(t * 6 - 3) - 1, 0.0, 1.0);
    return lightness + (k - 0.5) * 0.55 * (1 - std::abs(2 * lightness - 1));
  };
  return {channel(0), channel(2.0 / 3), channel(1.0 / 3), 1};
}

Rgba mix(Rgba a, Rgba b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The colour of one pixel at (x, y) in 0..1 coordinates.
Rgba shade(const Picture& p, double x, double y) {
  const double hue = static_cast<double>(p.seed % 360) / 360.0;
  // Taken from the seed's bits from 16 up, so every seed below 65536 has detail 0 and differs only
  // in hue: seeds 5 and 365 draw the same picture.
  const double detail = static_cast<double>((p.seed >> 16) % 1000) / 1000.0;
  switch (p.motif) {
    case Motif::Rings: {
      const double d = std::hypot(x - 0.5, y - 0.5);
      const int ring = static_cast<int>(d * (6 + detail * 6));
      return ring % 2 == 0 ? hue_colour(hue, 0.55) : hue_colour(std::fmod(hue + 0.08, 1.0), 0.7);
    }
    case Motif::Face: {
      const double d = std::hypot(x - 0.5, y - 0.5);
      if (d > 0.46) return {0, 0, 0, 0};
      const Rgba skin = hue_colour(hue, 0.6);
      const bool eye = std::hypot(x - 0.35, y - 0.4) < 0.06 || std::hypot(x - 0.65, y - 0.4) < 0.06;
      const double mouth = std::hypot(x - 0.5, y - 0.5 + detail * 0.1);
      const bool smile = y > 0.55 && mouth > 0.22 && mouth < 0.28;
      if (eye || smile) return {0.12, 0.1, 0.14, 1};
      return d > 0.42 ? mix(skin, {0, 0, 0, 1}, 0.35) : skin;
    }
    case Motif::Landscape: {
      // The hill line stays between 0.54 and 0.70, so the sky's division by it is never by zero.
      const double hill = 0.62 + 0.08 * std::sin(x * (5 + detail * 6) + detail * 6.28);
      if (y > hill)
        return mix(hue_colour(std::fmod(hue + 0.3, 1.0), 0.4), {0.05, 0.08, 0.05, 1}, (y - hill) * 1.5);
      // Horizontal distance is scaled by the aspect ratio to keep the sun round: at 200x100 its
      // 0.12 radius spans 12 pixels both ways.
      const double aspect = static_cast<double>(p.width) / p.height;
      const bool sun = std::hypot((x - 0.75) * aspect, y - 0.25) < 0.12;
      if (sun) return {1, 0.92, 0.6, 1};
      return mix(hue_colour(hue, 0.75), hue_colour(std::fmod(hue + 0.1, 1.0), 0.45), y / hill);
    }
  }
  return {};
}

// Clamping comes first because a value past 1, such as 1.2, would round to 306 and wrap in the
// 8-bit type.
guchar byte(double v) { return static_cast<guchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};

}  // namespace

namespace {

// The picture drawn into a pixbuf, with or without its alpha channel.
std::unique_ptr<GdkPixbuf, PixbufUnref> draw(const Picture& picture, bool alpha) {
  std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, picture.width, picture.height));
  if (!pixbuf) throw std::runtime_error("cannot allocate a picture");
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const int channels = alpha ? 4 : 3;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgba c = shade(picture, (x + 0.5) / picture.width, (y + 0.5) / picture.height);
      // Rows are stepped by the stride, because a pixbuf may pad them beyond width times channels.
      guchar* px = pixels + y * stride + x * channels;
      px[0] = byte(c.r);
      px[1] = byte(c.g);
      px[2] = byte(c.b);
      if (alpha) px[3] = byte(c.a);
    }
  }
  return pixbuf;
}

std::string encode(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error(std::string("cannot encode a picture as ") + type + ": " + message);
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace

std::string png(const Picture& picture) { return encode(draw(picture, true).get(), "png"); }

std::string jpeg(const Picture& picture) { return encode(draw(picture, false).get(), "jpeg"); }

std::string blank_png(std::uint32_t width, std::uint32_t height) {
  // Kept outside the setjmp frame: libpng's errors long-jump back to it.
  std::string out;
  // Eight pixels share a byte, rounded up, so 9 pixels take 2 bytes; a set bit is white in 1-bit
  // grey.
  std::vector<png_byte> row((width + 7) / 8, 0xff);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A later libpng error jumps back here with a non-zero result, so failed allocation and failed
  // encoding share one cleanup. The null tests must come first, since png_jmpbuf needs a valid
  // png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("the blank picture could not be encoded");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string data_url(std::string_view content_type, std::string_view bytes) {
  return "data:" + std::string(content_type) + ";base64," + base::base64::encode(bytes);
}

}  // namespace kestrune::testing::test_server
