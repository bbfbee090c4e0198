#pragma once
// Keeps a fixed-position element placed by inline top/left inside the window:
// 8 px from the left, right and bottom edges and 8 px below the title bar (the
// top limit wins when it cannot fit), again whenever the element's size
// changes. The page's head script (assets/app/head.js) does it, by the same
// rule as for every menu and popover; the element slides instead of opening
// to the other side of its anchor.

#include "ui/html.hpp"

namespace kestrune::components::common {

// The mark that has the head script keep the element on screen.
[[nodiscard]] ui::html::Prop keep_on_screen();

}  // namespace kestrune::components::common
