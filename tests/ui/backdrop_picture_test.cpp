// The backdrop's blur and its bytes: a hard edge spreads as CSS blur() spreads
// it, flat colour stays flat, the edges of the picture do not darken, and the
// bytes are the picture as a canvas takes it.
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/backdrop_picture.hpp"

namespace kestrune::ui {
namespace {

constexpr std::uint32_t kRed = 0xffff0000u, kBlue = 0xff0000ffu;

Picture halves(int width, int height) {
  Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width * height))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.pixels[static_cast<std::size_t>(y * width + x)] = x < width / 2 ? kRed : kBlue;
  return p;
}

int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xff); }
int blue(std::uint32_t p) { return static_cast<int>(p & 0xff); }

TEST(BackdropPicture, AnEdgeBlursLikeTheGaussianAndFlatColourStaysFlat) {
  for (double sigma : {3.0, 6.0, 18.0}) {  // odd and even box sizes
    SCOPED_TRACE(sigma);
    Picture p = halves(200, 40);
    blur_picture(p, sigma);
    const auto at = [&](int x, int y) { return p.pixels[static_cast<std::size_t>(y * p.width + x)]; };
    for (int y : {0, 20, 39}) {
      EXPECT_EQ(at(0, y), kRed) << "the picture's edge extends, it does not darken";
      EXPECT_EQ(at(199, y), kBlue);
      EXPECT_NEAR(red(at(100, y)), 128, 24) << "half way at the seam";
      EXPECT_NEAR(red(at(99, y)), 128, 24);
      // The Gaussian's profile one sigma before the seam: about 84 % red.
      EXPECT_NEAR(red(at(100 - static_cast<int>(sigma), y)), 0.84 * 255, 16);
      EXPECT_EQ(red(at(100 - static_cast<int>(4 * sigma), y)), 255) << "far from the seam nothing changes";
      EXPECT_NEAR(red(at(100, y)) + blue(at(100, y)), 255, 3) << "no colour is lost (each rounds)";
    }
  }
}

TEST(BackdropPicture, TheBytesAreTheCanvasImageDataRowByRowAndOpaque) {
  Picture p{3, 2, {kRed, kRed, kRed, kBlue, kBlue, 0x00112233u}};
  const std::string bytes = rgba_bytes(p);
  ASSERT_EQ(bytes.size(), 3u * 2u * 4u);
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  EXPECT_EQ(at(0), 0xff) << "first pixel red: R, G, B, A";
  EXPECT_EQ(at(2), 0x00);
  EXPECT_EQ(at(12 + 2), 0xff) << "second row blue";
  EXPECT_EQ(at(20), 0x11) << "last pixel: R, G, B in that order";
  EXPECT_EQ(at(21), 0x22);
  EXPECT_EQ(at(22), 0x33);
  EXPECT_EQ(at(23), 0xff) << "always opaque";
}

}  // namespace
}  // namespace kestrune::ui
