// The avatar tint's histogram: the coloured share, the hue window across the
// 0/360 seam, the chroma clamp and the brightness opacity.
#include <gtest/gtest.h>

#include "chat_content/avatar_tint.hpp"

namespace kestrune::chat_content::avatar_tint {
namespace {

// Lightness 0.7 lies halfway between 0.5 and 0.9 and gets the mean of 0.28 and 0.12, which is
// 0.20; outside that range the opacity stays flat.
TEST(AvatarTint, BackdropOpacityFallsWithLightness) {
  struct Case {
    double l;
    float want;
  } cases[] = {{0.0, 0.28F}, {0.5, 0.28F}, {0.7, 0.20F}, {0.9, 0.12F}, {1.0, 0.12F}};
  for (const auto& c : cases) EXPECT_NEAR(backdrop_opacity(c.l), c.want, 1e-5) << c.l;
}

TEST(AvatarTint, GreyAndTransparentAvatarsGiveNoTint) {
  Histogram grey;
  for (int i = 0; i < 100; ++i) grey.add(0.9F, 0.0F, 0.0F);
  EXPECT_EQ(grey.tint(), std::nullopt);
  // Opacity follows lightness even when there is no tint; with no pixels at all it takes the value
  // for dark images.
  EXPECT_NEAR(grey.opacity(), 0.12F, 1e-5);
  const Histogram empty;  // every pixel below alpha 128
  EXPECT_EQ(empty.tint(), std::nullopt);
  EXPECT_FLOAT_EQ(empty.opacity(), 0.28F);
}

TEST(AvatarTint, SixPercentColouredIsEnough) {
  auto share = [](int coloured) {
    Histogram h;
    for (int i = 0; i < 100; ++i) h.add(0.5F, i < coloured ? 0.2F : 0.0F, 120.0F);
    return h.tint().has_value();
  };
  EXPECT_TRUE(share(6));
  EXPECT_FALSE(share(5));
}

TEST(AvatarTint, HueWindowWrapsAtTheSeamAndChromaIsClamped) {
  // A plain mean of 355 and 5 would be 180, the opposite hue. The right answer is 0, which
  // rounding may place on either side of the seam.
  Histogram h;
  for (int i = 0; i < 10; ++i) {
    h.add(0.6F, 0.3F, 355.0F);
    h.add(0.6F, 0.3F, 5.0F);
  }
  auto t = h.tint();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->hue < 1.0F || t->hue > 359.0F) << t->hue;
  EXPECT_FLOAT_EQ(t->chroma, 0.17F);
  Histogram faint;
  // One faint pixel is wholly coloured, so it gives a tint, with its chroma raised from 0.05 to
  // 0.09.
  faint.add(0.6F, 0.05F, 29.0F);
  EXPECT_FLOAT_EQ(faint.tint()->chroma, 0.09F);
  EXPECT_NEAR(faint.tint()->hue, 29.0F, 1e-3);
}

}  // namespace
}  // namespace kestrune::chat_content::avatar_tint
