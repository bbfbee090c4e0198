// The GIF, WebP and APNG walks that find an animation's loop length. The
// files are built byte by byte, so each case shows the structure it tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_content/animation.hpp"

namespace kestrune::chat_content::animation {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A GIF with one frame per entry: the delay in hundredths (none: no graphic
// control extension), a global colour table of 2 entries.
Bytes gif(const std::vector<std::optional<int>>& delays, bool trailer = true) {
  Bytes b;
  put(b, "GIF89a");
  b.insert(b.end(), {1, 0, 1, 0, 0x80, 0, 0});  // screen descriptor, global table of 2
  b.insert(b.end(), 6, 0);
  for (auto d : delays) {
    if (d)
      b.insert(b.end(), {0x21, 0xF9, 4, 0, static_cast<std::uint8_t>(*d & 0xFF),
                         static_cast<std::uint8_t>(*d >> 8), 0, 0});
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});  // descriptor, no local table
    b.insert(b.end(), {2, 2, 0x44, 0x01, 0});              // code size, one sub-block, end
  }
  if (trailer) b.push_back(0x3B);
  return b;
}

Bytes webp(const std::vector<std::uint32_t>& durations, std::uint32_t odd_chunk = 0) {
  Bytes b;
  put(b, "RIFF");
  le32(b, 0);
  put(b, "WEBP");
  put(b, "VP8X");
  le32(b, 10);
  b.insert(b.end(), 10, 0);
  if (odd_chunk) {
    put(b, "XTRA");
    le32(b, odd_chunk);
    b.insert(b.end(), odd_chunk + 1, 0);  // data and the pad byte
  }
  for (auto d : durations) {
    put(b, "ANMF");
    le32(b, 16);
    b.insert(b.end(), 12, 0);
    b.insert(b.end(), {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
                       static_cast<std::uint8_t>(d >> 16), 0});
  }
  return b;
}

Bytes apng(const std::vector<std::pair<int, int>>& delays, bool fctl_after_end = false) {
  Bytes b{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  be32(b, 13);
  put(b, "IHDR");
  b.insert(b.end(), 13 + 4, 0);
  auto fctl = [&](std::pair<int, int> d) {
    be32(b, 26);
    put(b, "fcTL");
    b.insert(b.end(), 20, 0);
    b.insert(b.end(), {static_cast<std::uint8_t>(d.first >> 8), static_cast<std::uint8_t>(d.first),
                       static_cast<std::uint8_t>(d.second >> 8), static_cast<std::uint8_t>(d.second), 0, 0});
    b.insert(b.end(), 4, 0);  // CRC
  };
  for (auto d : delays) fctl(d);
  be32(b, 0);
  put(b, "IEND");
  b.insert(b.end(), 4, 0);
  if (fctl_after_end) fctl({1, 10});
  return b;
}

TEST(Animation, LoopLengths) {
  struct Case {
    const char* what;
    Bytes file;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"gif 0 and 5 hundredths", gif({0, 5}), 150},
      {"gif 1 hundredth counts 100 ms, 2 count 20", gif({1, 2}), 120},
      {"gif frame without control extension", gif({std::nullopt, 5}), 150},
      {"gif single frame", gif({5}), std::nullopt},
      {"gif without trailer", gif({5, 5}, false), std::nullopt},
      {"webp 0 and 40 ms", webp({0, 40}), 140},
      {"webp with an odd chunk before", webp({40, 40}, 3), 80},
      {"webp single frame", webp({40}), std::nullopt},
      {"apng 1/30 s", apng({{1, 30}, {1, 30}}), 66},
      {"apng 1/0 counts 10 ms, so 100", apng({{1, 0}, {1, 0}}), 200},
      {"apng single fcTL", apng({{1, 10}}), std::nullopt},
      {"apng fcTL after IEND not counted", apng({{1, 10}}, true), std::nullopt},
      {"three bytes", Bytes{'G', 'I', 'F'}, std::nullopt},
      {"eleven bytes of RIFF", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(loop_ms(c.file), c.want) << c.what;
}

TEST(Animation, MalformedFilesAreStillNotCrashes) {
  Bytes bad = gif({5, 5});
  bad[bad.size() - 1] = 0x99;  // a block that is neither extension, image nor trailer
  EXPECT_EQ(loop_ms(bad), std::nullopt);
  // Chunk sizes near 2^32 must not wrap the walk back into the file.
  Bytes w = webp({40, 40});
  w[16] = w[17] = w[18] = w[19] = 0xFF;
  EXPECT_EQ(loop_ms(w), std::nullopt);
  Bytes p = apng({{1, 10}, {1, 10}});
  p[8] = p[9] = p[10] = p[11] = 0xFF;
  EXPECT_EQ(loop_ms(p), std::nullopt);
  for (std::size_t cut = 0; cut < gif({5, 5}).size(); ++cut) {
    Bytes g = gif({5, 5});
    g.resize(cut);
    EXPECT_EQ(loop_ms(g), std::nullopt) << cut;
  }
}

}  // namespace
}  // namespace kestrune::chat_content::animation
