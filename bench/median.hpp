#pragma once
// The middle of a benchmark's samples: the middle one, or the mean of the two
// middle ones for an even count; not a number without samples, so that a
// table shows "nan" rather than a made-up figure.

#include <algorithm>
#include <limits>
#include <vector>

namespace kestrune::bench {

[[nodiscard]] inline double median(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  if (v.size() % 2 != 0) return *mid;
  const double below = *std::max_element(v.begin(), mid);
  return (below + *mid) / 2;
}

}  // namespace kestrune::bench
