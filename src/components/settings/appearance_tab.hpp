#pragma once
// The Themes tab: built-in themes, the custom palettes and saved themes.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element AppearanceTab(const state::AppState& state);

}  // namespace kestrune::components::settings
