/*
 * Finds frame durations by hopping from block to block, without decoding pixels. loop_ms picks the
 * walk by the file's signature, each walk feeds Frames, and a result needs at least two frames. A
 * GIF that is cut short counts as still, while the WebP and PNG walks keep the frames found before
 * the cut.
 */
#include "chat_content/animation.hpp"

#include <cstring>

namespace kestrune::chat_content::animation {

namespace {

using Bytes = std::span<const std::uint8_t>;

// a + b, or false when it does not fit.
[[nodiscard]] bool add(std::uint64_t& out, std::uint64_t a, std::uint64_t b) {
  return !__builtin_add_overflow(a, b, &out);
}

struct Frames {
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  void add_frame(std::uint64_t ms) {
    ++count;
    // A 10 ms or zero frame counts as 100 ms; one of 11 ms keeps its length.
    const std::uint64_t t = ms >= kMinFrameMs ? ms : kShortFrameMs;
    if (!add(total, total, t)) total = UINT64_MAX;  // saturates; only absurd files get here
  }
  [[nodiscard]] std::pair<bool, std::uint64_t> result() const { return {count >= 2, total}; }
};

[[nodiscard]] bool tag_at(Bytes b, std::uint64_t at, const char* tag) {
  // The first comparison keeps the subtraction from wrapping below zero.
  return at <= b.size() && b.size() - at >= 4 && std::memcmp(b.data() + at, tag, 4) == 0;
}

// Neither le nor be checks bounds, so callers first make sure the bytes are there. The bytes 2C 01
// read as 300 here and as 11265 in be.
[[nodiscard]] std::uint64_t le(Bytes b, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

[[nodiscard]] std::uint64_t be(Bytes b, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::uint64_t>(i)];
  return v;
}

// Skips GIF data sub-blocks from `p`; false when they run past the end.
[[nodiscard]] bool skip_sub_blocks(Bytes b, std::uint64_t& p) {
  const std::uint64_t n = b.size();
  while (true) {
    if (p >= n) return false;
    const std::uint64_t s = b[p];
    ++p;
    if (s == 0) return true;
    if (!add(p, p, s) || p >= n) return false;
  }
}

constexpr std::pair<bool, std::uint64_t> kStill{false, 0};

}  // namespace

std::pair<bool, std::uint64_t> gif_loop_ms(Bytes b) {
  const std::uint64_t n = b.size();
  if (n < 11) return kStill;
  // The header and screen descriptor take 13 bytes. The top bit of byte 10 announces a global
  // colour table of 3 * 2^(low bits + 1) bytes: low bits of 7 give 768, so the blocks start at
  // 781.
  std::uint64_t p = 13;
  if ((b[10] & 0x80) != 0) p += 3ULL << ((b[10] & 7) + 1);
  if (p >= n) return kStill;
  Frames frames;
  std::uint64_t pending = 0;
  while (true) {
    if (p >= n) return kStill;
    const std::uint8_t kind = b[p];
    if (kind == 0x21) {
      if (p + 1 >= n) return kStill;
      if (b[p + 1] == 0xF9) {
        if (p + 5 >= n) return kStill;
        // The delay is in hundredths of a second, so 5 becomes 50 ms. It is held for the image
        // that follows.
        pending = le(b, p + 4, 2) * 10;
      }
      // Only the introducer and label are passed here, since the body of an extension is itself a
      // chain of sub-blocks.
      p += 2;
      if (!skip_sub_blocks(b, p)) return kStill;
    } else if (kind == 0x2C) {
      if (p + 9 >= n) return kStill;
      const std::uint8_t f = b[p + 9];
      p += 10;
      if ((f & 0x80) != 0) p += 3ULL << ((f & 7) + 1);
      // The byte with the minimum LZW code size stands before the image data.
      p += 1;
      if (!skip_sub_blocks(b, p)) return kStill;
      frames.add_frame(pending);
      // An image without a control block of its own then has delay 0 and counts as 100 ms.
      pending = 0;
    } else if (kind == 0x3B) {
      return frames.result();
    } else {
      return kStill;
    }
    if (p >= n) return kStill;
  }
}

std::pair<bool, std::uint64_t> webp_loop_ms(Bytes b) {
  const std::uint64_t n = b.size();
  if (n < 20) return kStill;
  std::uint64_t c = 12;
  Frames frames;
  while (c <= n && n - c >= 8) {
    const std::uint64_t size = le(b, c + 4, 4);
    // The duration is the three bytes at offset 12 of the chunk's data, which starts at c + 8.
    if (n - c >= 24 && tag_at(b, c, "ANMF")) frames.add_frame(le(b, c + 20, 3));
    std::uint64_t next = 0;
    // Chunks are padded to an even size: one of 5 bytes moves c by 8 + 5 + 1 = 14.
    if (!add(next, c, 8) || !add(next, next, size) || !add(next, next, size & 1)) break;
    c = next;
  }
  return frames.result();
}

std::pair<bool, std::uint64_t> apng_loop_ms(Bytes b) {
  const std::uint64_t n = b.size();
  std::uint64_t c = 8;
  Frames frames;
  while (c <= n && n - c >= 8) {
    const std::uint64_t length = be(b, c, 4);
    // The delay's two halves end 32 bytes after the chunk's start, hence the size check.
    if (tag_at(b, c + 4, "fcTL") && n - c >= 32) {
      const std::uint64_t num = be(b, c + 28, 2);
      std::uint64_t den = be(b, c + 30, 2);
      // APNG defines a zero denominator as 100. A delay of 1/30 gives 33 ms, rounded down.
      if (den == 0) den = 100;
      frames.add_frame(num * 1000 / den);
    }
    if (tag_at(b, c + 4, "IEND")) break;
    std::uint64_t next = 0;
    // The 12 bytes are the length, the type and the checksum around the data.
    if (!add(next, c, 12) || !add(next, next, length)) break;
    c = next;
  }
  return frames.result();
}

std::optional<std::uint64_t> loop_ms(Bytes b) {
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const std::size_t n = b.size();
  std::pair<bool, std::uint64_t> walk = kStill;
  if (n < 4) return std::nullopt;
  if (tag_at(b, 0, "GIF8")) {
    if (n < 11) return std::nullopt;
    walk = gif_loop_ms(b);
  } else if (n < 12) {
    return std::nullopt;
  } else if (tag_at(b, 0, "RIFF") && tag_at(b, 8, "WEBP")) {
    walk = webp_loop_ms(b);
  } else if (n >= 16 && std::memcmp(b.data(), kPng, 8) == 0) {
    walk = apng_loop_ms(b);
  }
  if (!walk.first) return std::nullopt;
  return walk.second;
}

}  // namespace kestrune::chat_content::animation
