#pragma once
// Focus for fields and dialogs that take it as they appear.

#include "rt/task.hpp"
#include "ui/page.hpp"

namespace kestrune::components::common {

// Gives the element the keyboard focus; spawn it from `on_mounted`, where the
// element is in the page.
[[nodiscard]] rt::Task<void> take_focus(ui::ElementRef element);

}  // namespace kestrune::components::common
