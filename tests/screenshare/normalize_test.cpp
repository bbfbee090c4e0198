// Converting captured planes to packed RGBA: the six formats, row pitches,
// buffers too short, the chunk's region within the plane, bottom-up rows.
#include <gtest/gtest.h>

#include "screenshare/capture_linux.hpp"

namespace platform = kestrune::screenshare::capture::platform;
namespace vf = platform::video_format;
using Bytes = std::vector<std::uint8_t>;

TEST(NormalizeToRgba, SixFormatsAndOpaqueAlpha) {
  // One pixel whose channels are 10, 20, 30 (and 40 where there is a fourth).
  const struct {
    std::uint32_t format;
    Bytes pixel;
  } cases[] = {
      {vf::RGBA, {10, 20, 30, 0}},  // a transparent source pixel comes out opaque
      {vf::RGBx, {10, 20, 30, 40}}, {vf::BGRA, {30, 20, 10, 7}}, {vf::BGRx, {30, 20, 10, 40}},
      {vf::RGB, {10, 20, 30}},      {vf::BGR, {30, 20, 10}},
  };
  for (const auto& c : cases) {
    auto out = platform::normalize_to_rgba(c.format, c.pixel, 1, 1, 0);
    ASSERT_TRUE(out) << c.format;
    EXPECT_EQ(*out, (Bytes{10, 20, 30, 255})) << c.format;
  }
  EXPECT_FALSE(platform::normalize_to_rgba(9, Bytes(64), 1, 1, 0));  // xRGB: not one of ours
  EXPECT_FALSE(platform::normalize_to_rgba(0, Bytes(64), 1, 1, 0));
}

TEST(NormalizeToRgba, PitchesAndSizes) {
  // 2 x 2 RGB with a pitch of 8: two bytes of padding after each row.
  const Bytes padded{1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12};
  const Bytes picture{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  const Bytes flipped{7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255};
  const struct {
    const char* name;
    Bytes bytes;
    std::uint32_t width, height;
    std::int64_t stride;
    std::optional<Bytes> out;
  } cases[] = {
      {"padded rows", padded, 2, 2, 8, picture},
      {"stride 0: packed rows", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2, 2, 0, picture},
      {"the last row needs no padding", padded, 2, 2, 8, picture},
      {"one byte short", Bytes(padded.begin(), padded.end() - 1), 2, 2, 8, std::nullopt},
      {"packed, one byte short", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2, 2, 0, std::nullopt},
      {"a negative stride reads rows bottom-up", padded, 2, 2, -8, flipped},
      {"a pitch shorter than a row", padded, 2, 2, 5, std::nullopt},
      {"height 0", padded, 2, 0, 8, std::nullopt},
      {"width 0", padded, 0, 2, 8, std::nullopt},
      {"an absurd size", padded, 100000, 100000, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::normalize_to_rgba(vf::RGB, c.bytes, c.width, c.height, c.stride), c.out) << c.name;
}

TEST(NormalizeToRgba, ChunkRegionWithinThePlane) {
  // A 1 x 2 BGRx picture behind 4 bytes of junk, in a plane with spare bytes after.
  const Bytes plane{0xEE, 0xEE, 0xEE, 0xEE, 3, 2, 1, 0, 6, 5, 4, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  const Bytes picture{1, 2, 3, 255, 4, 5, 6, 255};
  const struct {
    const char* name;
    std::uint32_t offset, size;
    std::int32_t stride;
    std::optional<Bytes> out;
  } cases[] = {
      {"offset and size applied", 4, 8, 4, picture},
      {"size 0: the rest of the plane", 4, 0, 4, picture},
      {"bottom-up", 4, 8, -4, Bytes{4, 5, 6, 255, 1, 2, 3, 255}},
      {"a size short of the picture", 4, 7, 4, std::nullopt},
      {"a size beyond the plane is cut to it", 4, 4096, 4, picture},
      {"an offset past the plane", 17, 8, 4, std::nullopt},
      {"an offset that leaves too little", 12, 8, 4, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::plane_to_rgba(vf::BGRx, plane, 1, 2, c.offset, c.size, c.stride), c.out) << c.name;
}

TEST(NormalizeToRgba, DrmCodes) {
  EXPECT_EQ(platform::drm_fourcc(vf::RGBA), 0x34324241u);  // "AB24"
  EXPECT_EQ(platform::drm_fourcc(vf::RGBx), 0x34324258u);  // "XB24"
  EXPECT_EQ(platform::drm_fourcc(vf::BGRA), 0x34325241u);  // "AR24"
  EXPECT_EQ(platform::drm_fourcc(vf::BGRx), 0x34325258u);  // "XR24"
  EXPECT_EQ(platform::drm_fourcc(vf::RGB), 0u);
  EXPECT_EQ(platform::drm_fourcc(vf::BGR), 0u);
}
