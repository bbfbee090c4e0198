#pragma once
// Trimming by the Unicode White_Space property (so a no-break space counts),
// shared by the colour parser and the font names.

#include <string_view>

namespace kestrune::unicode {

// `text` without white space at either end; stops at bytes that are not UTF-8.
[[nodiscard]] std::string_view trim(std::string_view text);

}  // namespace kestrune::unicode
