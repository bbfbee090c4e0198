#pragma once
// Small Unicode checks shared by the configuration directory, the colour
// parser, the font names and the preferences loader.

#include <cstddef>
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

}  // namespace kestrune::base::unicode
