#pragma once
// Notification sounds as the rest of the program asks for them: the state's
// switches, choices and output device decide (state/notifications.hpp), the
// engines' player (engine_control::AudioLinks::sounds) plays.

#include "models/notify_sound.hpp"
#include "models/prefs_notify.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {

// Plays `sound` unless the master switch or the sound's own switch is off;
// returns at once (the sound plays on a thread of its own).
void play_notification(const state::AppState& state, models::notify_sound::Sound sound);

// Plays `choice` for `sound` as the settings' play button does: whatever the
// switches say, at the master volume, on the chosen output device.
void preview_notification(const state::AppState& state, models::notify_sound::Sound sound,
                          models::SoundChoice choice);

}  // namespace kestrune::engine_control
