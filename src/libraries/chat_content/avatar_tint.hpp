#pragma once
// The tint an avatar lends the user card: the dominant hue of its coloured
// pixels and a backdrop opacity that is lower for bright pictures.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::chat_content::avatar_tint {

struct AvatarLook {
  std::optional<std::string> tint;  // "#rrggbb", lower case
  float backdrop_opacity = 0.28F;   // 0.12 (bright) to 0.28 (dark); 0 for the failure result
  bool is_static = true;            // false when the avatar could not be fetched or decoded
  bool operator==(const AvatarLook&) const = default;
};

// 0.28 - 0.16 * clamp((lightness - 0.5) / 0.4, 0, 1).
[[nodiscard]] float backdrop_opacity(double mean_lightness);

// The two passes over an avatar's opaque pixels, fed with each pixel's OKLCH.
class Histogram {
 public:
  static constexpr float kGreyChroma = 0.04F;

  void add(float l, float c, float h_degrees);

  struct Tint {
    float chroma = 0;
    float hue = 0;  // degrees
  };
  // The hue and chroma of the heaviest window of three 15-degree bins; none
  // when fewer than 6% of the opaque pixels are coloured.
  [[nodiscard]] std::optional<Tint> tint() const;
  [[nodiscard]] float opacity() const;

 private:
  struct Bin {
    double w = 0, q = 0, s = 0, k = 0;
  };
  std::array<Bin, 24> bins_{};
  std::uint64_t opaque_ = 0;
  std::uint64_t coloured_ = 0;
  double lightness_ = 0;
};

}  // namespace kestrune::chat_content::avatar_tint
