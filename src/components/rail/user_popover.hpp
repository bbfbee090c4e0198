#pragma once
// The profile popover of a member; until it lands, nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::rail {

[[nodiscard]] ui::Element UserProfilePopover(const state::AppState& state);

}  // namespace kestrune::components::rail
