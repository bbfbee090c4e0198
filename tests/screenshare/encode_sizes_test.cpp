// The encoded size of a share and its preview: scaled down to the maximum
// height, never enlarged, at least 2 x 2, always even.
#include <gtest/gtest.h>

#include "screenshare/send_encode.hpp"

namespace enc = kestrune::screenshare::send;

namespace {

struct SizeCase {
  std::uint32_t width, height, max_height, out_width, out_height;
};

TEST(EncodeOutputSize, FitsTheMaximumHeightWithoutEnlarging) {
  const SizeCase cases[] = {
      {1920, 1080, 1080, 1920, 1080},
      {2560, 1440, 1080, 1920, 1080},
      {3840, 2160, 720, 1280, 720},
      {1366, 768, 720, 1280, 720},  // 1280.625 rounds to 1281, then to even
      {1280, 1024, 720, 900, 720},
      {3440, 1440, 1080, 2580, 1080},
      {1000, 601, 1080, 1000, 600},
      {1919, 1079, 1080, 1918, 1078},
      {3840, 2160, 1080, 1920, 1080},
      {1366, 768, 1080, 1366, 768},
      {1, 1, 1080, 2, 2},
      {1920, 1080, 0, 2, 2},
      {640, 0, 1080, 640, 2},
      {5, 3, 1080, 4, 2},
      {0xFFFFFFFF, 1, 1080, 0xFFFFFFFE, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc::output_size(c.width, c.height, c.max_height), std::make_pair(c.out_width, c.out_height))
        << c.width << "x" << c.height << " under " << c.max_height;
  }
}

TEST(EncodeOutputSize, PreviewIsAtMostTwoHundredHigh) {
  const SizeCase cases[] = {
      {1920, 1080, 200, 356, 200},  // 355.55 rounds up
      {100, 50, 200, 100, 50},
      {5, 0, 200, 4, 2},  // the height counts as 1 for the scale, which is then 1.0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enc::fit_dims(c.width, c.height), std::make_pair(c.out_width, c.out_height))
        << c.width << "x" << c.height;
  }
}

}  // namespace
