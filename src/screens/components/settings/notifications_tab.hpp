#pragma once
// The Notifications tab: desktop pop-ups and the notification sounds.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element NotificationsTab(const state::AppState& state);

}  // namespace kestrune::components::settings
