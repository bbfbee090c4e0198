/*
 * Converts between slider text, gains, shown percentages and the fill style; NaN, an empty range
 * and overflow each get a defined result.
 */
#include "components/common/slider.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace kestrune::components::common::slider {

std::string fill_pct(float value, float min, float max) {
  float pct = max > min ? (value - min) / (max - min) * 100.0f : 0.0f;
  if (!(pct >= 0.0f)) pct = 0.0f;  // also NaN
  pct = std::min(pct, 100.0f);
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, pct);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

std::string fill_style(float value, float min, float max) {
  return "--fill: " + fill_pct(value, min, max) + "%";
}

bool parse_volume_input(std::string_view text, float& gain) {
  float v = 0.0f;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text left over after the number, as in "50px", is refused, and gain is written only on
  // success.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return false;
  gain = v / 100.0f;
  return true;
}

std::int32_t volume_percent(float gain) {
  // The product in double: 0.355 (stored as 0.35499999) shows 35, not 36.
  const double pct = std::round(static_cast<double>(gain) * 100.0);
  // NaN fails both comparisons below, and casting it or an out-of-range double to an integer is
  // undefined, so these tests must come before the cast.
  if (std::isnan(pct)) return 0;
  if (pct >= 2147483647.0) return INT32_MAX;
  if (pct <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(pct);
}

}  // namespace kestrune::components::common::slider
