/*
 * Looks at each byte as unsigned, so UTF-8 bytes from 128 up pass; an empty value passes too.
 */
#include "net/text.hpp"

#include <algorithm>

namespace kestrune::net {

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

}  // namespace kestrune::net
