/*
 * Feeds size_of hand-built headers of PNG, GIF, WebP and JPEG and compares the width and height it
 * reads; headers that are cut short, malformed or of no known format must give nullopt.
 */
#include "base/picture_size.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::base::picture {
namespace {

// Takes ints because values above 0x7f in a braced list of signed chars would be a narrowing
// error.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Each format's header, as the smallest file of it carries it.
TEST(PictureSize, ReadsTheHeaderOfEachFormat) {
  // Byte order differs: 1f 40 in PNG and 40 1f in GIF are both 8000. Lossless and extended WebP
  // store each side less one, so 3f 1f 00 is 7999 and means 8000. JPEG gives the height first, 03
  // 20 for 800, and its segment lengths count their own two bytes, so a length of 1 can't be
  // right. Literals holding NULs need their length given.
  struct Case {
    const char* name;
    std::string encoded;
    std::optional<Size> size;
  } cases[] = {
      {"png",
       std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + bytes({0, 0, 0x1f, 0x40, 0, 0, 0x1f, 0x40}),
       Size{8000, 8000}},
      {"png without IHDR first", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIDAT", 16) + std::string(8, '\1'),
       std::nullopt},
      {"png cut short", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + bytes({0, 0}), std::nullopt},
      {"gif", "GIF89a" + bytes({0x40, 0x1f, 0x20, 0x03}), Size{8000, 800}},
      {"webp lossy",
       "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8 " +
           bytes({0, 0, 0, 0, 0, 0, 0, 0x9d, 0x01, 0x2a, 0x40, 0x1f, 0x20, 0x03}),
       Size{8000, 800}},
      {"webp lossless",
       "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8L" + bytes({0, 0, 0, 0, 0x2f, 0x3f, 0xc0, 0x07, 0}),
       Size{64, 32}},
      {"webp extended",
       "RIFF" + bytes({0, 0, 0, 0}) + "WEBPVP8X" +
           bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x3f, 0x1f, 0, 0x1f, 0x03, 0}),
       Size{8000, 800}},
      {"jpeg", bytes({0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0, 0xff, 0xc0, 0, 11, 8, 0x03, 0x20, 0x1f, 0x40, 3}),
       Size{8000, 800}},
      {"progressive jpeg after a table",
       bytes({0xff, 0xd8, 0xff, 0xc4, 0, 3, 0, 0xff, 0xc2, 0, 11, 8, 0, 16, 0, 32, 3}), Size{32, 16}},
      {"jpeg without a frame", bytes({0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0}), std::nullopt},
      {"jpeg with a broken length", bytes({0xff, 0xd8, 0xff, 0xe0, 0, 1, 0, 0}), std::nullopt},
      {"text", "not a picture at all", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(size_of(c.encoded), c.size) << c.name;
}

}  // namespace
}  // namespace kestrune::base::picture
