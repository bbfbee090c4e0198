#pragma once
// The Sound tab: devices, volumes, input mode, the microphone test and voice processing.
// A tab of the user settings window, given the application state alone.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element SoundTab(const state::AppState& state);

}  // namespace kestrune::components::settings
