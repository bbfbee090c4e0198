#pragma once
// What a test hears in 48 kHz sound: how loud it is, and how much of it is
// one tone, so an assertion can tell "our tone came through" from noise.

#include <cmath>
#include <vector>

namespace kestrune::testing {

// The share of the power at `hz` (Goertzel), 0 to 1; 0 below 10 ms of sound,
// too little to tell a tone by.
inline double tone_share(const std::vector<float>& x, double hz) {
  if (x.size() < 480) return 0;
  const double w = 2 * M_PI * hz / 48000, coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, total = 0;
  for (float v : x) {
    const double s = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
    total += static_cast<double>(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return total > 0 ? power / (total * x.size() / 2.0) : 0;
}

inline double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return x.empty() ? 0 : std::sqrt(sum / x.size());
}

}  // namespace kestrune::testing
