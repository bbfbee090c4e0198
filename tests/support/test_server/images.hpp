#pragma once
// Pictures the test server serves (avatars, the server icon, custom emoji,
// stickers, image attachments, link-preview images, stream previews), drawn
// from a number so they are the same on every run, and encoded as PNG (the
// previews as JPEG).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::testing::test_server {

enum class Motif : std::uint8_t {
  Rings,     // concentric rings on a tinted ground: avatars, the server icon
  Face,      // a round face on transparency: custom emoji and stickers
  Landscape  // a sky gradient over hills: image attachments and previews
};

struct Picture {
  int width = 64;
  int height = 64;
  std::uint64_t seed = 0;  // picks the colours and the details
  Motif motif = Motif::Rings;
};

// The picture as PNG bytes.
[[nodiscard]] std::string png(const Picture& picture);
// The picture as JPEG bytes, without its transparency (stream previews).
[[nodiscard]] std::string jpeg(const Picture& picture);

// A one-colour PNG of width x height pixels, one bit each, deflated as far
// as it goes: a few KB that decode to a very large picture.
[[nodiscard]] std::string blank_png(std::uint32_t width, std::uint32_t height);

// "data:<type>;base64,<bytes>", an image address that needs no server.
[[nodiscard]] std::string data_url(std::string_view content_type, std::string_view bytes);

}  // namespace kestrune::testing::test_server
