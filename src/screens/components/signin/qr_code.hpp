#pragma once
// A sign-in link drawn as a QR code: error correction M, the smallest
// version that holds the text, a quiet zone of four modules, black modules
// on white, as one SVG document at least 220 pixels wide.

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::components::signin {

// The SVG, or none when the text does not fit a QR code.
[[nodiscard]] std::optional<std::string> qr_svg(std::string_view text);

}  // namespace kestrune::components::signin
