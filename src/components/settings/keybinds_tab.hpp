#pragma once
// The Keybinds tab: push-to-talk and the desktop's global shortcuts.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element KeybindsTab(const state::AppState& state);

}  // namespace kestrune::components::settings
