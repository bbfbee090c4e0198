#pragma once
// The Emojis tab of the server settings: the open server's custom emoji, uploaded and deleted by those who
// may manage them.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element EmojisTab(const state::AppState& state);

}  // namespace kestrune::components::settings
