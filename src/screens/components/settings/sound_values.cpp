/*
 * Turns the text of sliders and selects into numbers or levels to store, and stored values back
 * into what those controls show. The functions share no state and can be called in any order. The
 * number parsers answer refused text with an empty optional, while the select mapping falls back
 * to a default level.
 */
#include "components/settings/sound_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "components/common/slider.hpp"

namespace kestrune::components::settings {

using models::NoiseSuppressionLevel;

std::optional<float> gain_from_input(std::string_view text) {
  float gain = 0.0f;
  if (!common::slider::parse_volume_input(text, gain)) return std::nullopt;
  // std::max returns its first argument when the comparison is false, so a NaN gain becomes 0.0
  // here; with the arguments exchanged it would pass through.
  return std::min(std::max(0.0f, gain), 2.0f);
}

std::optional<std::uint32_t> release_ms_from_input(std::string_view text) {
  // std::from_chars takes no leading plus, so one is dropped; "++5" then fails the digit test.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // "5000000000" overflows and is refused, while "4000" parses and becomes 1000.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return std::min<std::uint32_t>(ms, 1000);
}

std::optional<float> decibels_from_input(std::string_view text) {
  float db = 0.0f;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), db);
  // std::from_chars accepts "inf" and "nan", hence the finite test; "-42 dB" fails because parsing
  // stops before the end.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(db)) return std::nullopt;
  return db;
}

NoiseSuppressionLevel strength_from_input(std::string_view text) {
  if (text == "low") return NoiseSuppressionLevel::low;
  if (text == "high") return NoiseSuppressionLevel::high;
  if (text == "very_high") return NoiseSuppressionLevel::very_high;
  return NoiseSuppressionLevel::moderate;
}

std::string_view strength_value(NoiseSuppressionLevel level) {
  switch (level) {
    case NoiseSuppressionLevel::low:
      return "low";
    case NoiseSuppressionLevel::high:
      return "high";
    case NoiseSuppressionLevel::very_high:
      return "very_high";
    case NoiseSuppressionLevel::moderate:
      break;
  }
  return "moderate";
}

std::int32_t whole_decibels(float db) {
  if (std::isnan(db)) return 0;
  const float t = std::trunc(db);
  // As a float this bound rounds up to 2147483648, so a value below it fits the cast, which would
  // be undefined out of range. -42.7 gives -42.
  if (t >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

}  // namespace kestrune::components::settings
