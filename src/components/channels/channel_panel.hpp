#pragma once
// The channel list of the open server. Until it lands it shows the server's
// name and a loading list.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::channels {

[[nodiscard]] ui::Element ChannelPanel(const state::AppState& state);

}  // namespace kestrune::components::channels
