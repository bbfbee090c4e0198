/*
 * Finds bidirectional controls or spells them out. Both text functions hand a callback to one
 * UTF-8 walker, which passes code points with their byte positions until the callback returns
 * false.
 */
#include "base/bidi.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrune::base::bidi {

namespace {

// Calls `each(code point or -1, byte offset, byte length)` along UTF-8 text.
template <class Each>
void walk(std::string_view text, Each each) {
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    // Moves i past the sequence and makes c negative for ill-formed bytes, so i - at is the length
    // in either case.
    U8_NEXT(text.data(), i, n, c);
    if (!each(c, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at))) return;
  }
}

}  // namespace

bool is_control(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL) != 0; }

bool has_control(std::string_view text) {
  bool found = false;
  walk(text, [&](UChar32 c, std::size_t, std::size_t) {
    found = c >= 0 && is_control(static_cast<char32_t>(c));
    // Stopping at the first control keeps the next character from resetting found.
    return !found;
  });
  return found;
}

std::string show_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(text, [&](UChar32 c, std::size_t at, std::size_t length) {
    // Ill-formed bytes take the other branch and are copied by position.
    if (c >= 0 && is_control(static_cast<char32_t>(c)))
      out += fmt::format("[U+{:04X}]", static_cast<std::uint32_t>(c));
    else
      out.append(text.substr(at, length));
    return true;
  });
  return out;
}

}  // namespace kestrune::base::bidi
