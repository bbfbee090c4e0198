#pragma once
// A name someone else chose (a member, a channel, a role, a link's site),
// shown in an element of its own. The element takes its direction from the
// name and, like every element with "dir", is isolated by the stylesheet: a
// name holding U+202E reads as its owner wrote it but cannot reorder what
// stands beside it. Its text drops the control characters (ESC and the like,
// which the page would draw as boxes); the name held in the state stays as
// it came. A name inside one of the program's sentences goes through
// base::outside_name::isolated instead.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/unicode_text.hpp"
#include "ui/html.hpp"

namespace kestrune::components::common {

// The most of a name that a row of a list shows. The page lays out the whole
// of a text it is given, even where the row cuts it off at its end, and a
// server may name a channel with 10,000 characters: a list of such rows
// would keep the page busy for a good part of a second. This is more than
// any row is wide.
inline constexpr std::size_t kShownNameCodePoints = 200;

// The first kShownNameCodePoints code points of `name`, with "…" after them
// when something was left out.
[[nodiscard]] inline std::string shown_name(std::string_view name) {
  const std::string_view head = base::unicode::first_code_points(name, kShownNameCodePoints);
  if (head.size() == name.size()) return std::string(name);
  return std::string(head) + "\u2026";
}

[[nodiscard]] inline ui::html::Prop isolated_name() {
  return ui::html::outside_text(ui::html::attr("dir", "auto"));
}

// Only the cleaning, for an element whose text or title holds someone else's
// words but which must keep the page's direction: a tile, a menu row or a
// list option that also shows the program's own words or icons, or a
// sentence of the program's with a name in it.
[[nodiscard]] inline ui::html::Prop cleaned_text() { return ui::html::outside_text(ui::html::Prop{}); }

}  // namespace kestrune::components::common
