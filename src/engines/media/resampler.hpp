#pragma once
// Linear-interpolation resampler of the capture path and the notification
// sounds. The output trails the input by one input sample; with step 1.0 it
// reproduces the input one sample late.

#include <cmath>
#include <span>
#include <vector>

namespace kestrune::media {

struct LinearResampler {
  double step = 1.0;  // input rate / output rate
  double pos = 0.0;   // next output position in input samples, from the start of the next block
  float last = 0.0f;  // last sample of the previous block

  explicit LinearResampler(double step_ = 1.0) : step(step_) {}

  // Appends the resampled samples of one input block to `out`.
  void process(std::span<const float> input, std::vector<float>& out) {
    const auto n = static_cast<double>(input.size());
    if (input.empty()) return;
    while (pos < n) {
      const double floor_pos = std::floor(pos);
      const auto i = floor_pos < 0 ? std::size_t{0} : static_cast<std::size_t>(floor_pos);
      const double previous = i == 0 ? last : input[i - 1];
      const double current = input[i];
      const double frac = pos - static_cast<double>(i);
      out.push_back(static_cast<float>(current * frac + previous * (1.0 - frac)));
      pos += step;
    }
    pos -= n;
    last = input.back();
  }
};

}  // namespace kestrune::media
