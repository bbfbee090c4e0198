/*
 * Encodes a text with libqrencode and writes each dark module as one square of a single SVG path.
 */
#include "components/signin/qr_code.hpp"

#include <qrencode.h>

#include <memory>

#include <fmt/format.h>

namespace kestrune::components::signin {

namespace {
constexpr int kQuiet = 4;
constexpr int kMinPixels = 220;

// The library allocates the code, so it must be released by the library's own function.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
}  // namespace

std::optional<std::string> qr_svg(std::string_view text) {
  // The encoder needs a terminated C string, which a string_view does not promise.
  const std::string owned(text);
  // Version 0 asks for the smallest that fits; the encoder picks the modes.
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code) return std::nullopt;
  const int modules = code->width;
  const int side = modules + 2 * kQuiet;
  // Rounds up to whole pixels per module. With 21 modules, side is 29 and s is 248 / 29 = 8,
  // giving 232 pixels.
  const int s = (kMinPixels + side - 1) / side;
  const int pixels = s * side;

  std::string path;
  path.reserve(static_cast<std::size_t>(modules) * modules * 8);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // The lowest bit of a module's byte says whether it is dark.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      path += fmt::format("M{},{}h{}v{}h-{}z", (x + kQuiet) * s, (y + kQuiet) * s, s, s, s);
    }
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
      "<path fill=\"#000000\" d=\"{1}\"/></svg>",
      pixels, path);
}

}  // namespace kestrune::components::signin
