#pragma once
// The tint an avatar lends the user card: a colour and a backdrop opacity
// derived from the picture's pixels.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrune::markup::avatar_tint {

struct AvatarLook {
  bool is_static = true;  // false for an animated avatar
  float opacity = 0.28F;  // of the card's backdrop
  std::optional<std::string> tint;  // "#rrggbb", lower case
  bool operator==(const AvatarLook&) const = default;
};

// 0.28 - 0.16 * clamp((lightness - 0.5) / 0.4, 0, 1).
[[nodiscard]] float backdrop_opacity(double mean_lightness);

// The look of RGBA pixels (row-major, 4 bytes each); none when the picture is
// too small or too plain to give a tint.
[[nodiscard]] std::optional<AvatarLook> look_of_pixels(std::span<const std::uint8_t> rgba, std::size_t width,
                                                       std::size_t height, bool is_static);

}  // namespace kestrune::markup::avatar_tint
