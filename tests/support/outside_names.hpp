#pragma once
// A name as a careless or hostile member may choose it, for the tests of the
// screens that show names: every screen must draw it without its control
// characters (which the page would show as boxes) and keep its bidirectional
// override for the element that isolates it.

#include <string>
#include <string_view>

namespace kestrune::testing {

// ESC opening a terminal sequence, BEL, NEL (U+0085, a C1 line break) and a
// right-to-left override.
inline const std::string kControlName = "Mal\x1b[2J\a\u0085\u202Elory";
// That name alone in its element: the controls gone (NEL, a line break, as a
// space), the override kept.
inline const std::string kControlNameShown = "Mal[2J \u202Elory";

// Whether `text` holds a C0 or C1 control character or DEL (UTF-8 decoded;
// C1 is U+0080..U+009F, written C2 80..C2 9F).
inline bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) return true;
  }
  return false;
}

}  // namespace kestrune::testing
