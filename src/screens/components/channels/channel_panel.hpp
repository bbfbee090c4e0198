#pragma once
// The channel list of the open server: its header with the server's name,
// the categories with their channels and the members in voice channels.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::channels {

[[nodiscard]] ui::Element ChannelPanel(const state::AppState& state);

}  // namespace kestrune::components::channels
