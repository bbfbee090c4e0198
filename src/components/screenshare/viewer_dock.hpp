#pragma once
// The open server's main area: the chat pane and the member list. The docked
// stream viewer comes beside them with stream viewing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

[[nodiscard]] ui::Element ViewerDock(const state::AppState& state);

}  // namespace kestrune::components::screenshare
