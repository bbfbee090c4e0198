#pragma once
// The one-line status of the user's own running share inside the voice status
// card: starting, live with what the encoder does, or falling behind; and how
// many watch, their names in the tooltip. Rendered only while a share runs.

#include <string_view>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element ShareLiveLine(const state::AppState& state);

// How frames reach the encoder, by the share's frame path: "CPU copy" for
// "cpu-upload", "Zero-copy" for anything else (the share says "dma-buf").
struct FramePath {
  std::string_view label;
  std::string_view description;
};
[[nodiscard]] FramePath frame_path_of(std::string_view path);

}  // namespace kestrune::components::voice
