// Decoding a pasted picture off the UI thread: the pixels come out as RGBA
// whatever the format, what is no picture gives nothing, and a header that
// announces more pixels than allowed is refused before it is decoded.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstdint>
#include <string>

#include "desktop/clipboard.hpp"

namespace kestrune::desktop::clipboard {
namespace {

// A one-colour picture encoded as `format` ("png", "bmp", ...).
std::string picture(const char* format, int width, int height, bool alpha, std::uint32_t rgba) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  gdk_pixbuf_fill(image, rgba);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, format, nullptr, nullptr));
  g_object_unref(image);
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A valid PNG whose header claims width x height (its CRC mended), so only
// a bound on the announced size stops the decoder from allocating it.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
  std::string png = picture("png", 2, 2, false, 0x102030ff);
  // Signature (8), IHDR length (4), "IHDR" (4), width, height, ... CRC.
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}

TEST(ImageDecode, GivesRgbaRowsForEachFormat) {
  struct Case {
    const char* format;
    bool alpha;
    std::uint32_t fill;
    std::array<unsigned char, 4> pixel;
  };
  const Case cases[] = {
      {"png", true, 0x11223380, {0x11, 0x22, 0x33, 0x80}},
      {"png", false, 0xff950000, {0xff, 0x95, 0x00, 0xff}},
      {"bmp", false, 0x40506000, {0x40, 0x50, 0x60, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.alpha ? " with alpha" : ""));
    // An odd width, so a row stride with padding would show.
    auto pixels = decode_image(picture(c.format, 3, 2, c.alpha, c.fill), 1000);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 3u);
    EXPECT_EQ(pixels->height, 2u);
    ASSERT_EQ(pixels->rgba.size(), 3u * 2u * 4u);
    for (std::size_t i = 0; i < 6; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(pixels->rgba.data() + 4 * i);
      EXPECT_EQ((std::array<unsigned char, 4>{p[0], p[1], p[2], p[3]}), c.pixel) << "pixel " << i;
    }
  }
}

TEST(ImageDecode, RefusesWhatIsNoPictureOrAnnouncesTooManyPixels) {
  const std::string png = picture("png", 20, 10, false, 0);
  EXPECT_TRUE(decode_image(png, 200)) << "exactly at the bound";
  EXPECT_FALSE(decode_image(png, 199));
  EXPECT_FALSE(decode_image("", 1000));
  EXPECT_FALSE(decode_image("not a picture at all", 1000));
  EXPECT_FALSE(decode_image(png.substr(0, png.size() / 2), 1000)) << "cut short";
  // 40 G pixels announced by 70 bytes: refused at the header, nothing allocated.
  EXPECT_FALSE(decode_image(png_claiming(200'000, 200'000), ImageLimits{}.max_pixels));
  EXPECT_TRUE(decode_image(png_claiming(2, 2), 4)) << "the mended header itself is sound";
}

}  // namespace
}  // namespace kestrune::desktop::clipboard
