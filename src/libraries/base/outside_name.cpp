/*
 * Makes text from outside fit to show or to use as a file name. The public functions choose a rule
 * for controls and line breaks, and cleaned() applies it in one pass over the code points; the
 * isolating functions and file_name() then work on that cleaned result.
 */
#include "base/outside_name.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/bidi.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::base::outside_name {

namespace {

constexpr std::string_view kForbidden = "/\\|<>\"?*:";

// The first code points of `text` (UTF-8 without broken sequences) that fit
// in `bytes`.
std::string_view fitting(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte left out. While it is a continuation byte, the cut would split a
  // character, so it moves back: "aé" cut to 2 bytes becomes "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

enum class ControlRule : std::uint8_t { drop, space, keep_lines, keep_lines_and_tabs };

bool is_line_break(UChar32 c) { return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85; }

// The one walk over a text's code points that both rules share.
std::string cleaned(std::string_view text, ControlRule rule, bool write_out_bidi) {
  std::string out;
  out.reserve(text.size());
  // ICU's U8_NEXT counts in int32_t, so anything past INT32_MAX bytes is left out.
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    // Moves i past the sequence and makes c negative for broken UTF-8; the bytes from `at` to i
    // are the character as it came.
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) {
      out += "\uFFFD";
    } else if (u_charType(c) == U_CONTROL_CHAR) {
      // Under drop, tabs and breaks vanish without a space: "a\tb" becomes "ab". Other controls,
      // such as ESC, go under every rule.
      if (rule == ControlRule::drop || (c != '\t' && !is_line_break(c))) continue;
      // "\r\n" is one break.
      if (c == '\r' && i < n && text[static_cast<std::size_t>(i)] == '\n') ++i;
      if (rule == ControlRule::keep_lines_and_tabs)
        out += c == '\t' ? '\t' : '\n';
      else
        out += rule == ControlRule::keep_lines && c != '\t' ? '\n' : ' ';
    } else if (write_out_bidi && bidi::is_control(static_cast<char32_t>(c))) {
      out += bidi::show_controls(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    } else {
      out.append(text, static_cast<std::size_t>(at), static_cast<std::size_t>(i - at));
    }
  }
  return out;
}

}  // namespace

std::string without_controls(std::string_view text, Breaks breaks) {
  switch (breaks) {
    case Breaks::keep:
      return cleaned(text, ControlRule::keep_lines, false);
    case Breaks::as_written:
      return cleaned(text, ControlRule::keep_lines_and_tabs, false);
    case Breaks::space:
      break;
  }
  return cleaned(text, ControlRule::space, false);
}

std::string shown(std::string_view text) { return cleaned(text, ControlRule::drop, true); }

std::string isolated(std::string_view text) { return "\u2068" + shown(text) + "\u2069"; }

std::string shown_lines(std::string_view text) { return cleaned(text, ControlRule::keep_lines, true); }

std::string isolated_lines(std::string_view text) {
  const std::string lines = shown_lines(text);
  std::string out;
  out.reserve(lines.size() + 16);
  // Empty lines keep their break but get no isolate: "a\n\nb" gives an isolated a, two breaks and
  // an isolated b. Stepping to end + 1 ends the loop after the last line.
  for (std::size_t at = 0; at <= lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    if (end > at) out.append("\u2068").append(lines, at, end - at).append("\u2069");
    if (end < lines.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

std::string_view last_path_part(std::string_view path) {
  // Both separators count on every platform. A path that ends in one gives an empty name.
  if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  return path;
}

std::string file_name(std::string_view text, std::string_view fallback, std::string_view extension) {
  std::string name = shown(text);
  // The forbidden characters are all ASCII, so replacing single bytes cannot damage a multi-byte
  // character.
  for (char& c : name)
    if (kForbidden.find(c) != std::string_view::npos) c = '_';
  // The min() keeps the subtraction from wrapping: an overlong extension leaves no room, and the
  // fallback is returned.
  const std::size_t room = kMaxFileNameBytes - std::min(extension.size(), kMaxFileNameBytes);
  // Trimmed before the cut so that leading white space uses up no room, and after it because the
  // cut may end on a space.
  std::string kept(unicode::trim(fitting(unicode::trim(name), room)));
  // Also true for an empty name. The fallback is returned as given, without `extension`.
  if (kept.find_first_not_of('.') == std::string::npos) return std::string(fallback);
  return kept + std::string(extension);
}

}  // namespace kestrune::base::outside_name
