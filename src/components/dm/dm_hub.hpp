#pragma once
// The Direct Messages screen: the conversation list in the sidebar and the open
// conversation in the main area; until it lands, their loading states.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::dm {

[[nodiscard]] ui::Element DmSidebar(const state::AppState& state);
[[nodiscard]] ui::Element DmMain(const state::AppState& state);

}  // namespace kestrune::components::dm
