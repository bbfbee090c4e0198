/*
 * Blurs a picture with box filters whose cost per pixel does not depend on the blur's width, and
 * converts it to canvas bytes. The blur works on rows only: it filters them, transposes the
 * picture so that columns become rows, filters again and transposes back. All steps take the pixel
 * vector to hold exactly width * height words, and no state is kept between calls.
 */
#include "ui/backdrop_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kestrune::ui {

namespace {

// One box pass along each line: out[i] is the mean of in[i - before ..
// i + after], indices held to the line.
void box_pass(const std::uint32_t* in, std::uint32_t* out, int length, int before, int after) {
  // `in` and `out` must be different buffers, because pixels behind the current one are read again
  // as they leave the window; `length` must be at least 1.
  const int size = before + after + 1;
  const auto at = [&](int i) { return in[std::clamp(i, 0, length - 1)]; };
  std::array<std::uint32_t, 4> sum{};
  const auto add = [&](std::uint32_t p, int sign) {
    // For sign -1 the factor wraps to 2^32 - 1, so the unsigned addition subtracts; a sum never
    // ends below zero, as only values added before are taken out.
    for (int c = 0; c < 4; ++c) sum[c] += static_cast<std::uint32_t>(sign) * ((p >> (8 * c)) & 0xff);
  };
  for (int i = -before; i <= after; ++i) add(at(i), 1);
  // The mean by a multiplication: sum * (2^24 / size), rounded.
  const std::uint64_t scale =
      ((std::uint64_t{1} << 24) + static_cast<std::uint64_t>(size) / 2) / static_cast<std::uint64_t>(size);
  for (int i = 0; i < length; ++i) {
    std::uint32_t p = 0;
    // With size 3 the scale is 5592405, and a channel sum of 4 gives 1. The cap at 255 keeps a
    // channel from carrying into the next one's byte.
    for (int c = 0; c < 4; ++c)
      p |= static_cast<std::uint32_t>(std::min<std::uint64_t>((sum[c] * scale + (1u << 23)) >> 24, 255))
           << (8 * c);
    out[i] = p;
    const int enter = i + after + 1, leave = i - before;
    add(enter < length ? in[enter] : in[length - 1], 1);
    add(leave >= 0 ? in[leave] : in[0], -1);
  }
}

// Three boxes of `d` approximate the Gaussian (the filter effects' rule); an
// even `d` shifts the first two half a pixel each way and widens the third.
void blur_lines(std::vector<std::uint32_t>& pixels, int width, int height, int d) {
  std::vector<std::uint32_t> line(static_cast<std::size_t>(width)), tmp(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    if (d % 2 == 1) {
      box_pass(row, tmp.data(), width, d / 2, d / 2);
      box_pass(tmp.data(), line.data(), width, d / 2, d / 2);
      box_pass(line.data(), row, width, d / 2, d / 2);
    } else {
      // For d = 4 the windows span 4, 4 and 5 pixels; the half-pixel shifts of the first two
      // cancel, so the picture stays in place.
      box_pass(row, tmp.data(), width, d / 2, d / 2 - 1);
      box_pass(tmp.data(), line.data(), width, d / 2 - 1, d / 2);
      box_pass(line.data(), row, width, d / 2, d / 2);
    }
  }
}

std::vector<std::uint32_t> transposed(const std::vector<std::uint32_t>& in, int width, int height) {
  std::vector<std::uint32_t> out(in.size());
  // Tiles keep the reads and the writes, one of which must stride across rows, within a small
  // stretch of memory.
  constexpr int kTile = 32;
  for (int y0 = 0; y0 < height; y0 += kTile)
    for (int x0 = 0; x0 < width; x0 += kTile)
      for (int y = y0; y < std::min(y0 + kTile, height); ++y)
        for (int x = x0; x < std::min(x0 + kTile, width); ++x)
          out[static_cast<std::size_t>(x) * static_cast<std::size_t>(height) + static_cast<std::size_t>(y)] =
              in[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  return out;
}

}  // namespace

void blur_picture(Picture& picture, double sigma) {
  // The negated test also turns away a NaN sigma.
  if (picture.width <= 0 || picture.height <= 0 || !(sigma > 0)) return;
  // Sigma 2 gives floor(3.76 + 0.5) = 4. Below about 0.8 the result is at most 1, a box that
  // changes nothing.
  const int d = static_cast<int>(std::floor(sigma * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
  if (d <= 1) return;
  blur_lines(picture.pixels, picture.width, picture.height, d);
  auto columns = transposed(picture.pixels, picture.width, picture.height);
  // Width and height trade places here, since each row now holds a former column.
  blur_lines(columns, picture.height, picture.width, d);
  picture.pixels = transposed(columns, picture.height, picture.width);
}

Picture halved(const Picture& picture) {
  // A 5 x 3 picture becomes 2 x 1; a side of 1 becomes 0 and leaves no pixels.
  Picture out{picture.width / 2, picture.height / 2, {}};
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  const auto at = [&](int x, int y) {
    return picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                          static_cast<std::size_t>(x)];
  };
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const std::uint32_t a = at(2 * x, 2 * y), b = at(2 * x + 1, 2 * y), c = at(2 * x, 2 * y + 1),
                          d = at(2 * x + 1, 2 * y + 1);
      std::uint32_t p = 0;
      for (int k = 0; k < 32; k += 8) {
        const std::uint32_t sum =
            ((a >> k) & 0xff) + ((b >> k) & 0xff) + ((c >> k) & 0xff) + ((d >> k) & 0xff);
        // Adding 2 rounds to nearest: a sum of 7 gives 2, not 1.
        p |= ((sum + 2) / 4) << k;
      }
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                 static_cast<std::size_t>(x)] = p;
    }
  return out;
}

std::string rgba_bytes(const Picture& picture) {
  std::string out(picture.pixels.size() * 4, '\0');
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const std::uint32_t p = picture.pixels[i];
    // Shifts make the order independent of the machine's byte order: 0xFF102030 becomes 10 20 30
    // FF.
    out[4 * i] = static_cast<char>((p >> 16) & 0xff);
    out[4 * i + 1] = static_cast<char>((p >> 8) & 0xff);
    out[4 * i + 2] = static_cast<char>(p & 0xff);
    out[4 * i + 3] = static_cast<char>(0xff);  // opaque whatever the fourth byte held
  }
  return out;
}

}  // namespace kestrune::ui
