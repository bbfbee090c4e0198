#pragma once
// The few line icons the frame draws, as inline SVG in the current text colour.

#include <string>

#include "ui/element.hpp"

namespace kestrune::components::common {

// "infinity", "x", "minus", "square": a 24-unit line icon drawn at `size` pixels.
[[nodiscard]] ui::Element line_icon(const std::string& name, int size, const std::string& css_class = {});

}  // namespace kestrune::components::common
