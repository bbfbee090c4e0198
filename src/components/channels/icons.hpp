#pragma once
// The line icons of the channel panel, as inline SVG in the current text colour.

#include <string_view>

#include "ui/element.hpp"

namespace kestrune::components::channels {

// "chevron-down", "chevron-right", "plus", "hash", "speaker", "video", "lock",
// "bell-off", "eye", "headphones", "speaker-off", "mic-off": a 24-unit icon
// drawn at `size` pixels. An unknown name draws an empty icon.
[[nodiscard]] ui::Element icon(std::string_view name, int size);

}  // namespace kestrune::components::channels
