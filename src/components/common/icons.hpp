#pragma once
// The few line icons the frame draws, as inline SVG in the current text colour.

#include <string>

#include "ui/element.hpp"

namespace kestrune::components::common {

// "infinity", "x", "minus", "square", "squares", "plus", "folder-down", "speaker", "phone",
// "panel-open", "panel-close", "tree", "message", "file-up", "mic",
// "mic-off", "headphones", "speaker-off", "cog", "smile-plus", "sun", "moon", "log-out", "trash", and the
// Lucide icons of assets/icons/lucide.tsv ("search", "pin", "pin-off", "download", "file", "paperclip",
// "sticker", "smile"; tools/make-line-icons adds more): a 24-unit line icon drawn at `size` pixels.
[[nodiscard]] ui::Element line_icon(const std::string& name, int size, const std::string& css_class = {});

}  // namespace kestrune::components::common
