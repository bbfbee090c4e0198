#pragma once
// Notification sounds: the ten events (numbered 0-9) and the player. The
// player comes with the voice engine; until then nothing is played.

#include <optional>
#include <string>

#include "models/prefs_notify.hpp"

namespace kestrune::media::notify_sound {

using Sound = SoundEvent;

// Plays without looking at the preferences: volume = `master_volume` times
// the choice's volume, the user's file when the choice asks for it, on a
// detached "notify-sound" thread. Returns at once.
void play_unchecked(Sound sound, std::optional<models::SoundChoice> choice, std::optional<std::string> output_device,
                    float master_volume);

}  // namespace kestrune::media::notify_sound
