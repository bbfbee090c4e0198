#pragma once
// The Sound tab: devices, volumes, input mode, the microphone test and voice processing.
// A tab of the user settings window, given the application state alone.
//
// Every control writes one field of `audio_settings`; the root component
// saves the preferences and hands the values to the audio threads (and to a
// running microphone test). The tab lists the devices when it is first
// shown and stops a running microphone test when it goes away.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element SoundTab(const state::AppState& state);

// The microphone test button: stops the test when one ran at the render that
// made the button, else starts one unless the user is in a call.
void toggle_mic_test(const state::AppState& state, bool testing);

}  // namespace kestrune::components::settings
