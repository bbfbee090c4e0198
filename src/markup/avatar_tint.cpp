/*
 * Turns mean lightness into an opacity falling linearly from 0.28 at 0.5 or darker to 0.12 at 0.9
 * or lighter; 0.7 gives 0.20.
 */
#include "markup/avatar_tint.hpp"

#include <algorithm>

namespace kestrune::markup::avatar_tint {

float backdrop_opacity(double mean_lightness) {
  const double t = std::clamp((mean_lightness - 0.5) / 0.4, 0.0, 1.0);
  return static_cast<float>(0.28 - 0.16 * t);
}

std::optional<AvatarLook> look_of_pixels(std::span<const std::uint8_t>, std::size_t, std::size_t, bool) {
  return std::nullopt;
}

}  // namespace kestrune::markup::avatar_tint
