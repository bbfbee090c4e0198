/*
 * Works out even picture dimensions under a height limit, holding the aspect ratio to within
 * rounding, with a scale capped at 1.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "screenshare/send_encode.hpp"

namespace kestrune::screenshare::send {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double rounded = std::round(double(side) * scale);
  const auto clamped =
      std::uint32_t(std::clamp(rounded, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
  // Clearing the low bit rounds down to even, and the floor of 2 rules out 0: 1366x768 limited to
  // 720 gives width 1281, then 1280.
  return (clamped < 3 ? 2 : clamped) & ~std::uint32_t{1};
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> output_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_height) {
  const double scale = std::min(double(max_height) / double(std::max(height, 1u)), 1.0);
  return {scaled_side(width, scale), scaled_side(height, scale)};
}

std::pair<std::uint32_t, std::uint32_t> fit_dims(std::uint32_t width, std::uint32_t height) {
  return output_size(width, height, 200);
}

}  // namespace kestrune::screenshare::send
