#pragma once
// Small text checks shared by the parsers of outside input.

#include <string_view>

namespace kestrune::net {

// Equal without regard to ASCII case.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

// Without Unicode white space at both ends (as far as the text is UTF-8).
[[nodiscard]] std::string_view trim_unicode_space(std::string_view text);

[[nodiscard]] bool is_utf8(std::string_view text);

// A value an HTTP header can carry: no byte below 32 but tab, no 127.
[[nodiscard]] bool is_header_value(std::string_view value);

}  // namespace kestrune::net
