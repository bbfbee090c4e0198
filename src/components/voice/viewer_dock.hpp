#pragma once
// The open server's main area: the docked stream viewer beside the chat pane
// and the member list. Until it lands, their loading states.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::voice {

[[nodiscard]] ui::Element ViewerDock(const state::AppState& state);

}  // namespace kestrune::components::voice
