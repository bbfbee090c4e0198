#pragma once
// Palette generation in the OKLCH colour space. Every figure is computed in
// single precision in a fixed order, so a seed gives the same colours to the
// last bit on every machine (this file is built without FMA contraction).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/theme.hpp"

namespace kestrune::models::theme_gen {

struct Oklch {
  float l = 0;  // lightness 0..1
  float c = 0;  // chroma
  float h = 0;  // hue in degrees, [0, 360)
  bool operator==(const Oklch&) const = default;
};

[[nodiscard]] Oklch rgb_to_oklch(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// "#rrggbb" in either case, white space around it and any number of leading
// "#" allowed; three- and eight-digit forms and names give nothing.
[[nodiscard]] std::optional<Oklch> hex_to_oklch(std::string_view text);

// Always a valid "#rrggbb" in lower case: lightness is clamped and colours
// outside sRGB lose chroma until they fit.
[[nodiscard]] std::string oklch_to_hex(float l, float c, float h);

// A seed that reproduces the look of the theme's current colours.
[[nodiscard]] models::ThemeSeed infer_seed(const models::CustomTheme& theme, bool fancy);

// The full palette a seed generates (colours only; no seed, nothing pinned).
[[nodiscard]] models::CustomTheme generate(const models::ThemeSeed& seed, bool fancy);

}  // namespace kestrune::models::theme_gen
