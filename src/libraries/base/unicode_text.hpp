#pragma once
// The program's Unicode text rules, its one way to ICU: decoding UTF-8 a code
// point at a time, character properties, case mapping, repair and character
// set conversion. Every module asks here, so they all read text alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::base::unicode {

// `text` without white space at either end; stops at bytes that are not UTF-8.
// Trimming by the White_Space property, so a no-break space counts.
[[nodiscard]] std::string_view trim(std::string_view text);

[[nodiscard]] bool is_utf8(std::string_view text);

// Lower and upper case by Unicode's own rules, never the process's locale:
// under a Turkish locale "I" would otherwise become a dotless "ı" and "i" a
// dotted "İ", and two parts of the program would disagree about one name.
// Every case mapping of the program goes through these two.
[[nodiscard]] std::string lower(std::string_view text);
[[nodiscard]] std::string upper(std::string_view text);

// `text` with each broken UTF-8 sequence (its longest well-formed start, or
// one byte) replaced by U+FFFD: other programs' texts made safe to keep.
[[nodiscard]] std::string replace_invalid(std::string_view text);

// `text` in double quotes with quotes, backslashes and control characters
// escaped ("\n", "\0", "\u{1b}"): a name from another program shown in a log
// line or an error, where it cannot break the line or pass for our own text.
[[nodiscard]] std::string debug_quote(std::string_view text);

// The first `limit` code points of UTF-8 text (all of it when shorter). Our
// length limits count code points, not bytes and not grapheme clusters; a
// multi-byte sequence is kept whole or not at all.
[[nodiscard]] std::string_view first_code_points(std::string_view text, std::size_t limit);

// A code point read from UTF-8 text; negative where the bytes are not a
// well-formed sequence (an overlong form, a surrogate, a cut or stray byte).
using CodePoint = std::int32_t;

// The code point that starts at byte `at`, and `at` moved past it: past a
// broken sequence's longest well-formed start, or one byte. At the end: -1,
// and `at` stays.
[[nodiscard]] CodePoint next_code_point(std::string_view text, std::size_t& at);
// The code point that ends at byte `at`, and `at` moved back to where it
// starts. At the start: -1, and `at` stays.
[[nodiscard]] CodePoint previous_code_point(std::string_view text, std::size_t& at);

// Unicode's White_Space property (a no-break space is one; a zero-width
// space is not). False for a negative code point.
[[nodiscard]] bool is_white_space(CodePoint c);
// A letter or a number of any script: the Alphabetic property or any numeric
// type (digits, Roman numerals, fractions). False for a negative code point.
[[nodiscard]] bool is_alphanumeric(CodePoint c);
// The byte offset of the first white space in `text`, or its size.
[[nodiscard]] std::size_t find_white_space(std::string_view text);

// A UTF-8 byte that continues a sequence rather than starting one.
[[nodiscard]] constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// UTF-16 text as UTF-8; a lone surrogate becomes U+FFFD.
[[nodiscard]] std::string utf8_of_utf16(std::u16string_view text);
// Bytes in the character set `charset` names ("ISO-8859-1", "windows-1252")
// as UTF-8, each undecodable sequence replaced by U+FFFD; an unknown name
// reads them as UTF-8.
[[nodiscard]] std::string utf8_of_charset(std::string_view bytes, const std::string& charset);

}  // namespace kestrune::base::unicode
