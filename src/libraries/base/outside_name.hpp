#pragma once
// Names that come from someone else (a file offer's name, a sender's display
// name, a pack or theme named by whoever made it) before the program shows
// them or proposes them as a file name. Control characters go, and the
// bidirectional controls are written out ("[U+202E]") rather than obeyed:
// "PWNED<U+202E>fdp.exe" would otherwise read as a PDF while it names an
// executable. A shown name is also isolated, so that it cannot reorder the
// sentence it sits in ("… wants to send you this").

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::base::outside_name {

// The longest file name the common file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// What becomes of a text's line breaks and tabs when its controls go.
enum class Breaks : std::uint8_t {
  space,       // each line break or tab is one space: a name stays on one line, its words apart
  keep,        // each line break ("\n", "\r\n", "\r", U+0085, "\v", "\f") is one "\n", a tab one space
  as_written,  // each line break is one "\n" and a tab stays: text laid out as it was written (a message)
};

// `text` with bytes that are not UTF-8 as U+FFFD and without C0 and C1
// control characters (DEL among them), which the page draws as boxes and a
// terminal obeys (ESC). The bidirectional controls stay: an element of its
// own isolates the name (components/common/isolated_name.hpp). For display
// only: what is stored or sent keeps the text as it came.
[[nodiscard]] std::string without_controls(std::string_view text, Breaks breaks = Breaks::space);

// `text` with bytes that are not UTF-8 as U+FFFD, control characters removed
// and bidirectional controls written out.
[[nodiscard]] std::string shown(std::string_view text);

// shown(text) between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL
// ISOLATE: for a name inside a sentence of plain text (a notification, a
// toast, a row's status line).
[[nodiscard]] std::string isolated(std::string_view text);

// A text of several lines (a message) as shown() shows a name: each line
// break one "\n", a tab one space, the other controls removed and the
// bidirectional controls written out.
[[nodiscard]] std::string shown_lines(std::string_view text);

// shown_lines(text) with each line that is not empty isolated as isolated()
// isolates a name: a line break ends every isolate, so one around the whole
// text would hold only its first line.
[[nodiscard]] std::string isolated_lines(std::string_view text);

// What follows the last "/" or "\" of a path a sender chose: a name never
// picks the folder it is saved in.
[[nodiscard]] std::string_view last_path_part(std::string_view path);

// A file name made of shown(text): the characters that the common desktops
// forbid in names ("/\|<>"?*:") as "_", white space at either end trimmed,
// cut on a character boundary so that it and `extension` fit in
// kMaxFileNameBytes, then `extension` appended. `fallback` when nothing but
// dots is left.
[[nodiscard]] std::string file_name(std::string_view text, std::string_view fallback,
                                    std::string_view extension = {});

}  // namespace kestrune::base::outside_name
