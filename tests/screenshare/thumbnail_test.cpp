// Thumbnails: their size rule, the box filter and the PNG data URL.
#include <gtest/gtest.h>
#include <png.h>

#include "base/base64.hpp"
#include "screenshare/capture_linux.hpp"

namespace platform = kestrune::screenshare::capture::platform;
using kestrune::screenshare::capture::Frame;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::uint8_t bit_depth = 0, colour_type = 0;
  Bytes rgb;
};

std::optional<Decoded> decode(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  auto png = kestrune::base::base64::decode_strict(url.substr(prefix.size()));
  if (!png || png->size() < 33) return std::nullopt;
  Decoded d;
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t((*png)[at])) << 24 | std::uint32_t(std::uint8_t((*png)[at + 1])) << 16 |
           std::uint32_t(std::uint8_t((*png)[at + 2])) << 8 | std::uint32_t(std::uint8_t((*png)[at + 3]));
  };
  d.width = be32(16);
  d.height = be32(20);
  d.bit_depth = std::uint8_t((*png)[24]);
  d.colour_type = std::uint8_t((*png)[25]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png->data(), png->size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return std::nullopt;
  return d;
}

}  // namespace

TEST(Thumbnail, SizeRule) {
  const struct {
    std::uint32_t w, h, nw, nh;
  } cases[] = {{1920, 1080, 320, 180}, {2560, 1440, 320, 180}, {3440, 1440, 320, 133}, {1080, 1920, 101, 180},
               {200, 100, 200, 100},   {10000, 10, 320, 1},    {3840, 2160, 320, 180}, {1, 1, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(platform::thumbnail_size(c.w, c.h), (std::pair{c.nw, c.nh})) << c.w << "x" << c.h;
}

TEST(Thumbnail, BoxFilter) {
  // 4 x 2 to 2 x 1: each output pixel averages a 2 x 2 block, rounded.
  const Bytes four_by_two{
      0, 0, 0, 255, 10, 0, 0, 255, 100, 0, 0, 255, 201, 0, 0, 255,  //
      1, 0, 0, 255, 10, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255,
  };
  EXPECT_EQ(platform::box_resize(four_by_two, 4, 2, 2, 1), (Bytes{5, 0, 0, 255, 150, 0, 0, 255}));
  // 3 x 1 to 2 x 1: columns [0, 2) and [2, 3).
  const Bytes three{10, 20, 30, 255, 20, 40, 60, 255, 90, 90, 90, 255};
  EXPECT_EQ(platform::box_resize(three, 3, 1, 2, 1), (Bytes{15, 30, 45, 255, 90, 90, 90, 255}));
  // The same size: every pixel as it was.
  EXPECT_EQ(platform::box_resize(three, 3, 1, 3, 1), three);
  // Too few bytes for the size: a black picture rather than a read past the end.
  EXPECT_EQ(platform::box_resize(Bytes(8), 3, 1, 1, 1), Bytes(4));
}

TEST(Thumbnail, DataUrlOfAFrame) {
  // 640 x 360: the left half red, the right half blue.
  Frame::Rgba frame{640, 360, Bytes(640 * 360 * 4)};
  for (std::size_t i = 0; i < frame.data.size(); i += 4) {
    const bool right = (i / 4) % 640 >= 320;
    frame.data[i] = right ? 0 : 255;
    frame.data[i + 2] = right ? 255 : 0;
    frame.data[i + 3] = 255;
  }
  auto url = platform::thumbnail_data_url(frame);
  ASSERT_TRUE(url);
  auto png = decode(*url);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 320u);
  EXPECT_EQ(png->height, 180u);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->colour_type, 2);  // RGB, no alpha
  EXPECT_EQ((Bytes(png->rgb.begin(), png->rgb.begin() + 3)), (Bytes{255, 0, 0}));
  EXPECT_EQ((Bytes(png->rgb.end() - 3, png->rgb.end())), (Bytes{0, 0, 255}));

  // A small source is not enlarged; a frame short of its size gives nothing.
  EXPECT_EQ(decode(*platform::thumbnail_data_url(Frame::Rgba{200, 100, Bytes(200 * 100 * 4)}))->width, 200u);
  EXPECT_FALSE(platform::thumbnail_data_url(Frame::Rgba{200, 100, Bytes(200 * 100 * 4 - 1)}));
}
