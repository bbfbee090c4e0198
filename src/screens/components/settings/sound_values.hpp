#pragma once
// What the sound and notification controls read from their inputs and show:
// the value text of a slider or select turned into the stored field, and the
// numbers the sliders show. Text that does not parse gives none, so a control
// leaves its field unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/prefs_audio.hpp"

namespace kestrune::components::settings {

// A percent slider (0 to 200): the value over 100, limited to 0.0 to 2.0.
[[nodiscard]] std::optional<float> gain_from_input(std::string_view text);
// The push-to-talk release delay: an optional "+", then decimal digits that
// fit 32 bits; at most 1000.
[[nodiscard]] std::optional<std::uint32_t> release_ms_from_input(std::string_view text);
// A decibel slider (gate threshold, neural reduction): the number as typed,
// without limits; a number that is not finite is refused, since the
// preferences file could not hold it.
[[nodiscard]] std::optional<float> decibels_from_input(std::string_view text);
// The "Strength" select: the three other levels by name, moderate for anything else.
[[nodiscard]] models::NoiseSuppressionLevel strength_from_input(std::string_view text);
[[nodiscard]] std::string_view strength_value(models::NoiseSuppressionLevel level);

// A decibel value as its slider shows it: truncated toward zero, saturating.
[[nodiscard]] std::int32_t whole_decibels(float db);

}  // namespace kestrune::components::settings
