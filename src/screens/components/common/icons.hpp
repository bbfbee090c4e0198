#pragma once
// The program's line icons, as inline SVG in the current text colour. They all come from one
// generated table (assets/icons/lucide.tsv, written by tools/make-line-icons), so an icon looks
// the same wherever it is drawn; add a name there for a new one.

#include <string>
#include <string_view>

#include "ui/element.hpp"

namespace kestrune::components::common {

// The icon `name` of the table as a 24-unit line icon drawn at `size` pixels, its name in
// "data-icon". An unknown name draws an empty icon.
[[nodiscard]] ui::Element line_icon(std::string_view name, int size, const std::string& css_class = {});

}  // namespace kestrune::components::common
