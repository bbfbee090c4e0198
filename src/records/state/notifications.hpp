#pragma once
// The one gate of every notification sound: whether the user's switches let
// a sound play, and with which choice, device and master volume.

#include <optional>
#include <string>
#include <unordered_map>

#include "models/notify_sound.hpp"
#include "models/prefs_audio.hpp"
#include "models/prefs_notify.hpp"

namespace kestrune::state {

struct SoundRequest {
  models::notify_sound::Sound sound;
  std::optional<models::SoundChoice> choice;
  std::optional<std::string> output_device;
  float master_volume = 0;
  bool operator==(const SoundRequest&) const = default;
};

// None when the master switch or the sound's own switch is off.
[[nodiscard]] std::optional<SoundRequest> sound_to_play(
    const models::NotificationSettings& settings,
    const std::unordered_map<std::string, models::SoundChoice>& sounds, const models::AudioSettings& audio,
    models::notify_sound::Sound sound);

}  // namespace kestrune::state
