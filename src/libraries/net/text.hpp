#pragma once
// Small text checks shared by the parsers of outside input.

#include <string_view>

namespace kestrune::net {

// A value an HTTP header can carry: no byte below 32 but tab, no 127.
[[nodiscard]] bool is_header_value(std::string_view value);

}  // namespace kestrune::net
