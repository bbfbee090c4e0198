#pragma once
// Bidirectional controls in text from other people. An override such as
// U+202E can make a link or a file name read as something it is not
// ("invoice<U+202E>fdp.exe" draws as "invoiceexe.pdf"), so where a text
// names what a click opens or saves, the controls are shown or dropped.

#include <string>
#include <string_view>

namespace kestrune::base::bidi {

// A code point of Unicode's Bidi_Control set: the marks ALM, LRM and RLM, the
// embeddings and overrides U+202A-U+202E and the isolates U+2066-U+2069.
[[nodiscard]] bool is_control(char32_t c);

// Holds at least one bidirectional control.
[[nodiscard]] bool has_control(std::string_view text);

// Each control written out as "[U+202E]" so that it can be seen; everything
// else, bytes that are not UTF-8 included, unchanged.
[[nodiscard]] std::string show_controls(std::string_view text);

}  // namespace kestrune::base::bidi
