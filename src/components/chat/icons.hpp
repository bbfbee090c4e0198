#pragma once
// The chat pane's line icons, drawn in the current text colour.

#include <string>

#include "ui/element.hpp"

namespace kestrune::components::chat {

// "reply", "pin", "pin-off", "pen", "trash", "x", "send", "smile-plus",
// "chevron-down", "scissors", "copy", "clipboard-paste", "text-select",
// "maximize", "download", "paperclip": a 24-unit icon drawn at `size` pixels.
[[nodiscard]] ui::Element icon(const std::string& name, int size);

}  // namespace kestrune::components::chat
