// The sliders' fill and the volume scale shared by the voice screens. The fill
// is computed in 32-bit float, so 105 of 200 is 52.499996, not 52.5.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components/common/slider.hpp"

namespace kestrune::components::common::slider {
namespace {

// The fill is clamped to the range: 250 of 0..200 gives "100" and -5 gives "0". A range with no
// width, such as 5..5, would divide by zero, so it must give "0", and so must a NaN value.
TEST(SliderTest, FillIsTheValuesShareOfTheRangeInShortestForm) {
  struct Case {
    float value, min, max;
    const char* want;
  } cases[] = {
      {0, 0, 200, "0"},
      {105, 0, 200, "52.499996"},
      {200, 0, 200, "100"},
      {250, 0, 200, "100"},
      {-5, 0, 200, "0"},
      {1, 0, 3, "33.333336"},
      {0.35f, 0, 2, "17.5"},
      {5, 5, 5, "0"},
      {std::nanf(""), 0, 200, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_pct(c.value, c.min, c.max), c.want) << c.value << " of " << c.min << ".." << c.max;
  }
  EXPECT_EQ(fill_style(50, 0, 200), "--fill: 25%");
}

// 0.125 is exact in binary, so its 12.5 percent is a true half and becomes 13, and -0.125 becomes
// -13. Results outside int32 stop at its limits, and NaN gives 0.
TEST(SliderTest, VolumePercentRoundsHalvesAwayFromZeroAndSaturates) {
  struct Case {
    float gain;
    std::int32_t want;
  } cases[] = {
      {1.0f, 100},
      {1.05f, 105},
      {0.355f, 35},
      {0.125f, 13},  // 0.355 is stored as 0.35499999
      {-0.125f, -13},
      {0.0f, 0},
      {2.0f, 200},
      {std::nanf(""), 0},
      {std::numeric_limits<float>::infinity(), INT32_MAX},
      {-1e12f, INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_percent(c.gain), c.want) << c.gain;
}

TEST(SliderTest, VolumeInputIsAHundredthOfTheSliderValue) {
  float gain = -1;
  ASSERT_TRUE(parse_volume_input("105", gain));
  EXPECT_FLOAT_EQ(gain, 1.05f);
  ASSERT_TRUE(parse_volume_input("0", gain));
  EXPECT_EQ(gain, 0.0f);
  // The whole text has to be a finite number: "10x" fails on its last letter, and "nan" and "inf"
  // fail although float parsers commonly read them.
  for (const char* bad : {"", "abc", "10x", "nan", "inf"}) EXPECT_FALSE(parse_volume_input(bad, gain)) << bad;
}

}  // namespace
}  // namespace kestrune::components::common::slider
