#pragma once
// Small Unicode checks shared by the configuration directory, the colour
// parser, the font names and the preferences loader.

#include <string_view>

namespace kestrune::base::unicode {

// `text` without white space at either end; stops at bytes that are not UTF-8.
// Trimming by the White_Space property, so a no-break space counts.
[[nodiscard]] std::string_view trim(std::string_view text);

[[nodiscard]] bool is_utf8(std::string_view text);

}  // namespace kestrune::base::unicode
