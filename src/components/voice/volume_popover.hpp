#pragma once
// The stream hover card and the per-member volume popover; until they land, nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element StreamHoverCard(const state::AppState& state);
[[nodiscard]] ui::Element VolumePopover(const state::AppState& state);

}  // namespace kestrune::components::voice
