#pragma once
// The server list of the window's left edge. Until the server rail lands it
// shows the rail's empty column.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element ServerRail(const state::AppState& state);

}  // namespace kestrune::components::rail
