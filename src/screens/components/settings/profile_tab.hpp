#pragma once
// The Profile tab: avatar, user name, tagline and bio, the password and the sign-out section.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element ProfileTab(const state::AppState& state);

}  // namespace kestrune::components::settings
