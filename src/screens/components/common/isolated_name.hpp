#pragma once
// A name someone else chose (a member, a channel, a role, a link's site),
// shown in an element of its own. The element takes its direction from the
// name and, like every element with "dir", is isolated by the stylesheet: a
// name holding U+202E reads as its owner wrote it but cannot reorder what
// stands beside it. Its text drops the control characters (ESC and the like,
// which the page would draw as boxes); the name held in the state stays as
// it came. A name inside one of the program's sentences goes through
// base::outside_name::isolated instead.

#include "ui/html.hpp"

namespace kestrune::components::common {

[[nodiscard]] inline ui::html::Prop isolated_name() {
  return ui::html::outside_text(ui::html::attr("dir", "auto"));
}

// Only the cleaning, for an element whose text or title holds someone else's
// words but which must keep the page's direction: a tile, a menu row or a
// list option that also shows the program's own words or icons, or a
// sentence of the program's with a name in it.
[[nodiscard]] inline ui::html::Prop cleaned_text() { return ui::html::outside_text(ui::html::Prop{}); }

}  // namespace kestrune::components::common
