#pragma once
// A still, blurred picture of what lies behind a modal, for pages drawn on
// the CPU: there every repaint under a CSS blur blurs again, so the page shows
// this picture instead while the modal is open (assets/app/backdrop.js).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrune::ui {

// Opaque pixels in cairo's ARGB32 layout (0xAARRGGBB words), row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels{};
};

// Blurs in place as the CSS blur() of standard deviation `sigma` (pixels of
// the picture) does on the CPU: three box blurs each way; the edges extend.
void blur_picture(Picture& picture, double sigma);

// Half the width and height, each pixel the mean of four: a wide blur loses
// nothing by it and costs a quarter (an odd last row or column is dropped).
[[nodiscard]] Picture halved(const Picture& picture);

// The pixels as a canvas's image data holds them: R, G, B, A bytes, row by
// row, every one opaque. The page puts them in its canvas as they come, with
// no image to decode first.
[[nodiscard]] std::string rgba_bytes(const Picture& picture);

}  // namespace kestrune::ui
