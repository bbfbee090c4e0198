#pragma once
// The size an encoded picture announces in its header, read without
// decoding a pixel: a few kilobytes of PNG, GIF, WebP or JPEG can announce
// a picture of gigabytes, and whoever draws it decodes all of them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::base::picture {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  [[nodiscard]] std::uint64_t pixels() const { return std::uint64_t{width} * height; }
  bool operator==(const Size&) const = default;
};

// The width and height of a PNG, GIF, WebP or JPEG picture; none for other
// bytes or a header cut short.
[[nodiscard]] std::optional<Size> size_of(std::string_view encoded);

}  // namespace kestrune::base::picture
