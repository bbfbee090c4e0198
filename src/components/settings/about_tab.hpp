#pragma once
// The About tab: the client's version and its updates.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element AboutTab(const state::AppState& state);

}  // namespace kestrune::components::settings
