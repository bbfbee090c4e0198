#pragma once
// Keeps a fixed-position element placed by inline top/left inside the window:
// 8 px from the left, right and bottom edges and 8 px below the title bar (the
// top limit wins when it cannot fit), again whenever the element's size changes.

#include <string>

#include "ui/html.hpp"

namespace kestrune::components::common {

// The page script for the element with this id; it does nothing when the
// element is gone or already kept.
[[nodiscard]] std::string keep_on_screen_script(const std::string& element_id);

// An on-mounted handler that runs the script for the element with this id.
[[nodiscard]] ui::html::Prop keep_on_screen(const std::string& element_id);

}  // namespace kestrune::components::common
