#pragma once
// The stream panel alone, floating beside the channel list while the pointer
// rests on the row of a streaming voice member (AppState
// overlays.stream_hover, shown after 400 ms). Renders nothing otherwise, also
// for a member who is in no voice channel or streams nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element StreamHoverCard(const state::AppState& state);

}  // namespace kestrune::components::voice
