#pragma once
// The page's own title bar: the window's name, drag to move, and the
// minimise, maximise and close buttons (the window controls of the root).

#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element TitleBar();

}  // namespace kestrune::components::rail
