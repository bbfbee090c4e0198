#pragma once
// The General tab: display, chat preview, fonts, clock, auto-away and debugging.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element GeneralTab(const state::AppState& state);

}  // namespace kestrune::components::settings
