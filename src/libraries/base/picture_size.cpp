/*
 * Recognises a picture format by its first bytes and reads the dimensions at fixed offsets or, for
 * JPEG, by walking the segments. size_of() picks the reader, and each reader checks the length
 * before it reads, because the byte helpers do not. A zero dimension in a PNG or GIF header is
 * passed on as it stands.
 */
#include "base/picture_size.hpp"

#include <cstddef>

namespace kestrune::base::picture {

namespace {

// Without the cast a signed char of 0xff would widen to 0xffffffff. The caller ensures that `at`
// is in range.
std::uint32_t byte(std::string_view s, std::size_t at) { return static_cast<unsigned char>(s[at]); }
std::uint32_t big16(std::string_view s, std::size_t at) { return byte(s, at) << 8 | byte(s, at + 1); }
std::uint32_t little16(std::string_view s, std::size_t at) { return byte(s, at) | byte(s, at + 1) << 8; }
std::uint32_t little24(std::string_view s, std::size_t at) { return little16(s, at) | byte(s, at + 2) << 16; }
std::uint32_t big32(std::string_view s, std::size_t at) { return big16(s, at) << 16 | big16(s, at + 2); }

std::optional<Size> png(std::string_view s) {
  // The signature, then the first chunk, which must be IHDR.
  if (s.size() < 24 || s.substr(12, 4) != "IHDR") return std::nullopt;
  return Size{big32(s, 16), big32(s, 20)};
}

std::optional<Size> gif(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  // Low byte first: 0x40 0x01 is 0x40 + 0x100 = 320.
  return Size{little16(s, 6), little16(s, 8)};
}

std::optional<Size> webp(std::string_view s) {
  if (s.size() < 25) return std::nullopt;
  const std::string_view chunk = s.substr(12, 4);
  if (chunk == "VP8L") {
    if (byte(s, 20) != 0x2f) return std::nullopt;
    const std::uint32_t bits = byte(s, 21) | byte(s, 22) << 8 | byte(s, 23) << 16 | byte(s, 24) << 24;
    // Two packed 14-bit fields, each holding the dimension minus one: a stored 0 means 1.
    return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  // The two layouts below read up to offset 29; the lossless one above needed only 25 bytes.
  if (s.size() < 30) return std::nullopt;
  if (chunk == "VP8X") return Size{little24(s, 24) + 1, little24(s, 27) + 1};
  if (chunk == "VP8 ") {
    // A key frame's start code, then 14-bit width and height.
    if (byte(s, 23) != 0x9d || byte(s, 24) != 0x01 || byte(s, 25) != 0x2a) return std::nullopt;
    return Size{little16(s, 26) & 0x3fff, little16(s, 28) & 0x3fff};
  }
  return std::nullopt;
}

// Walks the segments to the first start-of-frame marker, which holds the size.
std::optional<Size> jpeg(std::string_view s) {
  std::size_t at = 2;
  while (at + 4 <= s.size()) {
    if (byte(s, at) != 0xff) return std::nullopt;
    const std::uint32_t marker = byte(s, at + 1);
    if (marker == 0xff) {  // fill byte
      // Moves one byte only, since the second 0xff may itself begin the marker, as in ff ff c0.
      ++at;
      continue;
    }
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
      at += 2;
      continue;
    }
    const std::uint32_t length = big16(s, at + 2);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // c4, c8 and cc lie inside the start-of-frame range but mark other segments.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (at + 9 > s.size()) return std::nullopt;
      // A frame stores its height before its width, after the length and one precision byte.
      return Size{big16(s, at + 7), big16(s, at + 5)};
    }
    // Two marker bytes plus the length: from 2, a length of 16 leads to 20.
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Size> size_of(std::string_view s) {
  if (s.starts_with("\x89PNG\r\n\x1a\n")) return png(s);
  if (s.starts_with("GIF87a") || s.starts_with("GIF89a")) return gif(s);
  // The size check comes first because substr(8, 4) throws on fewer than 8 bytes.
  if (s.size() >= 12 && s.starts_with("RIFF") && s.substr(8, 4) == "WEBP") return webp(s);
  if (s.starts_with("\xff\xd8")) return jpeg(s);
  return std::nullopt;
}

}  // namespace kestrune::base::picture
