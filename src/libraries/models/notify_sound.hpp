#pragma once
// The notification sounds: the ten events that play one, numbered 0-9, with
// the preference entry that names each and the switch that silences it.
// Playing them is the audio engine's (media/notify_sound.hpp).

#include <array>
#include <cstdint>
#include <string_view>

#include "models/prefs_notify.hpp"

namespace kestrune::models::notify_sound {

// The ten notification sound events, numbered 0-9 in this order; the key names
// the entry of `notification_sounds` and prefixes an imported file's name.
enum class Sound : std::uint8_t {
  message,
  voice_join,
  voice_leave,
  self_join,
  self_leave,
  mute_deafen,
  unmute_undeafen,
  disconnected,
  user_went_live,
  viewer_watching,
};

struct SoundEventInfo {
  Sound event;
  std::string_view key;
  std::string_view label;  // the row title in the sound settings
  bool NotificationSettings::*enabled_by;
};

inline constexpr std::array<SoundEventInfo, 10> SOUND_EVENTS = {{
    {Sound::message, "message", "Chat message", &NotificationSettings::messages},
    {Sound::voice_join, "voice_join", "Someone joins voice", &NotificationSettings::voice_join_leave},
    {Sound::voice_leave, "voice_leave", "Someone leaves voice", &NotificationSettings::voice_join_leave},
    {Sound::self_join, "self_join", "You join voice", &NotificationSettings::self_voice},
    {Sound::self_leave, "self_leave", "You leave voice", &NotificationSettings::self_voice},
    {Sound::mute_deafen, "mute_deafen", "Mute / deafen", &NotificationSettings::mute_deafen},
    {Sound::unmute_undeafen, "unmute_undeafen", "Unmute / undeafen", &NotificationSettings::mute_deafen},
    {Sound::disconnected, "disconnected", "Connection lost", &NotificationSettings::connection_lost},
    {Sound::user_went_live, "user_went_live", "Someone starts screen sharing",
     &NotificationSettings::user_went_live},
    {Sound::viewer_watching, "viewer_watching", "Someone watches your screen share",
     &NotificationSettings::viewer_watching},
}};

// The event of a number 0-9, or nothing.
[[nodiscard]] constexpr const SoundEventInfo* sound_event(unsigned number) {
  return number < SOUND_EVENTS.size() ? &SOUND_EVENTS[number] : nullptr;
}

}  // namespace kestrune::models::notify_sound
