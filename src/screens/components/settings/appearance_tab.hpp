#pragma once
// The Themes tab: the built-in themes in the Basic and Fancy groups, one
// custom palette per group, the saved themes and the Import button, and the
// custom theme editor under them while the selected theme can be edited.
// A tab of the user settings window, given the application state alone; it
// keeps no state of its own.

#include "components/settings/theme_actions.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element AppearanceTab(const state::AppState& state);

// One built-in theme's button; a click selects it.
[[nodiscard]] ui::Element theme_button(const state::AppState& state, const std::string& selected,
                                       const BuiltinTheme& row);

}  // namespace kestrune::components::settings
