#pragma once
// Float to integer conversions that cannot overflow: out-of-range values
// stop at the type's limits and NaN becomes 0. A plain cast of such a value
// is undefined behaviour in C++.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace kestrune::video::native_window {

template <std::integral I, std::floating_point F>
[[nodiscard]] constexpr I saturating_cast(F value) noexcept {
  if (std::isnan(value)) return 0;
  // The limits as floats may round up past the integer range (2^31 - 1
  // becomes 2^31 as a float), so compare with >= on the upper side.
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (value <= lo) return std::numeric_limits<I>::min();
  if (value >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(value);  // truncates toward zero
}

[[nodiscard]] inline std::int32_t saturating_i32(double value) noexcept {
  return saturating_cast<std::int32_t>(value);
}
[[nodiscard]] inline std::uint32_t saturating_u32(double value) noexcept {
  return saturating_cast<std::uint32_t>(value);
}

}  // namespace kestrune::video::native_window
