#pragma once
// The Stickers tab of the server settings: the open server's sticker packs and their stickers.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element StickersTab(const state::AppState& state);

}  // namespace kestrune::components::settings
