#pragma once
// The own user's card at the foot of the sidebar; until it lands, nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element UserCard(const state::AppState& state);

}  // namespace kestrune::components::rail
