#pragma once
// What every range slider of the screens shares: the track's fill and the
// volume sliders' scale (0 to 200 in steps of 5, the value divided by 100 is
// the stored gain).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::components::common::slider {

// The style "--fill: N%" that paints the track up to `value`'s share of the
// range (0 to 100, the shortest decimal that reads back as the same float).
[[nodiscard]] std::string fill_style(float value, float min, float max);
// Only the percentage of fill_style ("52.5").
[[nodiscard]] std::string fill_pct(float value, float min, float max);

// A volume slider's input value ("105") as a gain (1.05); false for text that
// is no finite number.
[[nodiscard]] bool parse_volume_input(std::string_view text, float& gain);
// The shown percentage of a gain, which is also the slider's value: gain times
// 100, halves away from zero, saturating; not-a-number gives 0.
[[nodiscard]] std::int32_t volume_percent(float gain);

}  // namespace kestrune::components::common::slider
