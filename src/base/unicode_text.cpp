/*
 * Trims, checks, repairs, quotes and case-maps UTF-8 text, mostly with ICU. ICU's macros walk the
 * bytes by a 32-bit index and report a broken sequence as a negative code point, so lengths must
 * fit in int32_t. trim() and first_code_points() return views into the caller's text, which must
 * outlive them; the functions that change text return new strings.
 */
#include "base/unicode_text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrune::base::unicode {

std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  while (begin < end) {
    // U8_NEXT moves `next` past the character before it is judged; `begin` follows only once that
    // character proves to be white space.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // The backward walk stops at `begin`, so text that is all white space ends with both equal and
  // gives an empty view.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(bytes, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string replace_invalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // The index moves on even over broken bytes, so the loop always ends. The bytes 'a', 0xFF, 'b'
    // give "a", U+FFFD, "b".
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: as signed values, bytes from 0x80 up would be negative and be
  // escaped as control characters. Here they pass through unchanged, which keeps UTF-8 sequences
  // whole.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// ASCII text maps the same by Unicode's rules as by ASCII's, without the
// round trip through UTF-16: most names are ASCII, and lists of 100,000 of
// them are folded.
bool all_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Bytes outside the range stay as they are, and the length never changes: with a shift of 32, 'A'
// (65) becomes 'a' (97).
std::string ascii_mapped(std::string_view text, char from, char to, int shift) {
  std::string out(text);
  for (char& c : out)
    if (c >= from && c <= to) c = static_cast<char>(c + shift);
  return out;
}

}  // namespace

std::string lower(std::string_view text) {
  if (all_ascii(text)) return ascii_mapped(text, 'A', 'Z', 'a' - 'A');
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string upper(std::string_view text) {
  if (all_ascii(text)) return ascii_mapped(text, 'a', 'z', 'A' - 'a');
  std::string out;
  // Full mapping may change the length, as when "ß" becomes "SS", so the result cannot be written
  // over the input as in the ASCII case.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Stops at the first broken sequence; empty text counts as valid.
bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string_view first_code_points(std::string_view text, std::size_t limit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  // Each step moves over one whole code point: a limit of 2 on "aéb" stops at byte 3, after the
  // two bytes of "é".
  for (std::size_t n = 0; n < limit && at < length; ++n) U8_FWD_1(bytes, at, length);
  return text.substr(0, static_cast<std::size_t>(at));
}

}  // namespace kestrune::base::unicode
