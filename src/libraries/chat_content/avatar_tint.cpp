/*
 * Sums pixels into 24 hue bins weighted by chroma, then reads the tint from the heaviest three
 * neighbours. Grey pixels count towards the mean lightness and the total, but never enter a bin.
 */
#include "chat_content/avatar_tint.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::chat_content::avatar_tint {

float backdrop_opacity(double mean_lightness) {
  constexpr float kSpan = 0.9F - 0.5F;
  // A mean of 0.7 is halfway along the span, giving about 0.2.
  const double t = std::clamp((mean_lightness - 0.5) / static_cast<double>(kSpan), 0.0, 1.0);
  return static_cast<float>(0.28 - 0.16 * t);
}

void Histogram::add(float l, float c, float h) {
  ++opaque_;
  lightness_ += l;
  if (c < kGreyChroma) return;
  ++coloured_;
  // A hue of 350 falls in bin 23, and the clamp keeps 360 there too.
  const int bin = std::clamp(static_cast<int>(std::floor(h / 360.0F * 24.0F)), 0, 23);
  const double rad = h * 0.017453292;
  Bin& b = bins_[static_cast<std::size_t>(bin)];
  b.w += c;
  b.q += static_cast<double>(c) * c;
  // Summed as vectors, hues of 350 and 10 average to 0 rather than 180.
  b.s += std::sin(rad) * c;
  b.k += std::cos(rad) * c;
}

std::optional<Histogram::Tint> Histogram::tint() const {
  if (opaque_ == 0 || static_cast<double>(coloured_) < 0.06 * static_cast<double>(opaque_))
    return std::nullopt;
  // Wraps round the circle: -1 reads bin 23 and 24 reads bin 0.
  auto at = [&](int i) -> const Bin& { return bins_[static_cast<std::size_t>((i + 24) % 24)]; };
  int best = 0;
  double best_w = -1;
  for (int k = 0; k < 24; ++k) {
    const double w = at(k - 1).w + at(k).w + at(k + 1).w;
    // On a tie the later bin wins.
    if (w >= best_w) {
      best_w = w;
      best = k;
    }
  }
  double s = 0, k = 0, q = 0, w = 0;
  for (int i = best - 1; i <= best + 1; ++i) {
    s += at(i).s;
    k += at(i).k;
    q += at(i).q;
    w += at(i).w;
  }
  double hue = std::fmod(std::atan2(s, k) * 57.29578, 360.0);
  if (hue < 0) hue += 360.0;
  // q / w is the mean chroma weighted by chroma itself: 0.1 and 0.2 give 0.05 / 0.3, about 0.167.
  const double chroma = std::clamp(w > 0 ? q / w : 0.0, 0.09, 0.17);
  return Tint{static_cast<float>(chroma), static_cast<float>(hue)};
}

float Histogram::opacity() const {
  if (opaque_ == 0) return 0.28F;
  return backdrop_opacity(lightness_ / static_cast<double>(opaque_));
}

}  // namespace kestrune::chat_content::avatar_tint
