/*
 * Reads and converts text through ICU. The scanning functions walk UTF-8 by byte offset and take a
 * negative code point as the sign of a broken sequence, while case mapping and character set
 * conversion go through UTF-16. Functions that return a view point into the caller's text, so the
 * view lives no longer than those bytes.
 */
#include "base/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace kestrune::base::unicode {

std::string_view trim(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    // At broken bytes begin stays where it was, since only next has moved; the loop from the end
    // treats end and prev the same way.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  // Bounded by begin, so text that is all white space ends as an empty view without being read
  // twice.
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
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has already moved i past the broken sequence, so each one yields a single U+FFFD:
    // "a", E2 82, "z" becomes "a", EF BF BD, "z". The result can be longer than the input, as one
    // stray byte turns into three.
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned, or bytes from 0x80 up could compare below 0x20 and be escaped. They pass
  // through unchanged, so multi-byte characters stay readable.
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

// Moves bytes between from and to by shift and leaves the others alone: with 'A', 'Z' and 32, 'Q'
// (81) becomes 'q' (113).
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
  // fromUTF8 puts U+FFFD in place of broken sequences, so this route repairs such text as well as
  // mapping it.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string upper(std::string_view text) {
  if (all_ascii(text)) return ascii_mapped(text, 'a', 'z', 'A' - 'a');
  std::string out;
  // The full mapping can change the length, as "straße" gives "STRASSE", so byte offsets into the
  // input do not carry over to the result.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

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
  // Each step passes one whole sequence: "aé€" with limit 2 moves at from 0 to 1 to 3 and keeps
  // "aé".
  for (std::size_t n = 0; n < limit && at < length; ++n) U8_FWD_1(bytes, at, length);
  return text.substr(0, static_cast<std::size_t>(at));
}

CodePoint next_code_point(std::string_view text, std::size_t& at) {
  // A broken sequence also gives a negative value, so a caller tells the end of the text by at not
  // having moved.
  if (at >= text.size()) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's offsets are 32-bit: a longer text is read in its first 2 GiB window
  // from `at`, which a single sequence never leaves.
  const std::size_t window = std::min<std::size_t>(text.size() - at, std::numeric_limits<int32_t>::max());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(bytes + at, i, static_cast<int32_t>(window), c);
  at += static_cast<std::size_t>(i);
  return c;
}

CodePoint previous_code_point(std::string_view text, std::size_t& at) {
  if (at == 0 || at > text.size()) return -1;
  // A sequence is at most four bytes long: looking back further changes nothing.
  const std::size_t from = at > 4 ? at - 4 : 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + from);
  // Offsets here count from the start of the window: with at = 10, from is 6 and i starts at 4; a
  // three-byte character takes i to 1, and at becomes 7.
  auto i = static_cast<int32_t>(at - from);
  UChar32 c;
  U8_PREV(bytes, 0, i, c);
  at = from + static_cast<std::size_t>(i);
  return c;
}

// The sign check comes first so that the result of next_code_point can be passed straight in, even
// at the end or at broken bytes.
bool is_white_space(CodePoint c) { return c >= 0 && u_isUWhiteSpace(c); }

bool is_alphanumeric(CodePoint c) {
  return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                    u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE);
}

std::size_t find_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // Kept because next_code_point moves at past the character it reads, and the caller wants
    // where the white space begins.
    const std::size_t start = at;
    if (is_white_space(next_code_point(text, at))) return start;
  }
  return text.size();
}

std::string utf8_of_utf16(std::u16string_view text) {
  std::string out;
  // false says the text need not end in a NUL. This constructor borrows the buffer instead of
  // copying it, which suffices for the one statement.
  icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

// Converted a slice at a time, so the text costs what it holds and no
// worst-case copy.
std::string utf8_of_charset(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* from = ucnv_open(charset.c_str(), &status);
  // The status is cleared before the second attempt, because ICU calls do nothing when handed a
  // failure.
  if (U_FAILURE(status)) from = ucnv_open("UTF-8", &(status = U_ZERO_ERROR));
  UConverter* to = ucnv_open("UTF-8", &status);
  std::string out;
  std::array<char, 4096> slice{};
  std::array<UChar, 1024> pivot{};
  // Both pointers outlive a round: UTF-16 already decoded but not yet written when the slice
  // filled up waits between them for the next call.
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* source = bytes.data();
  bool first = true;
  do {
    // The overflow that ended the previous round would otherwise stop this call at once.
    status = U_ZERO_ERROR;
    char* target = slice.data();
    // Flush is true from the start because the whole input is at hand, and reset is true just
    // once, or the converters would lose their state between slices. 10,000 ASCII bytes take three
    // rounds: 4096, 4096 and 1808.
    ucnv_convertEx(to, from, &target, slice.data() + slice.size(), &source, bytes.data() + bytes.size(),
                   pivot.data(), &pivot_source, &pivot_target, pivot.data() + pivot.size(), first, true,
                   &status);
    first = false;
    out.append(slice.data(), static_cast<size_t>(target - slice.data()));
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  ucnv_close(from);
  ucnv_close(to);
  return out;
}

}  // namespace kestrune::base::unicode
