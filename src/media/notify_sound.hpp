#pragma once
// Notification sounds: the ten events (numbered 0-9) and the player. The
// player comes with the voice engine; until then nothing is played.

#include <memory>
#include <optional>
#include <string>

#include "models/prefs_notify.hpp"

namespace kestrune::media::notify_sound {

// The sound events are records of the preferences; this module plays them.
using models::SoundEvent;
using models::SoundEventInfo;
using models::SOUND_EVENTS;
using models::sound_event;
using Sound = SoundEvent;

// Plays without looking at the preferences: volume = `master_volume` times
// the choice's volume, the user's file when the choice asks for it, on a
// detached "notify-sound" thread. Returns at once.
void play_unchecked(Sound sound, std::optional<models::SoundChoice> choice, std::optional<std::string> output_device,
                    float master_volume);

// One sound as play_unchecked was asked for it.
struct PlayRequest {
  Sound sound;
  std::optional<models::SoundChoice> choice;
  std::optional<std::string> output_device;
  float master_volume = 0;
  bool operator==(const PlayRequest&) const = default;
};

// What play_unchecked hands every sound to. Swappable so that tests can see
// what was played without depending on how the sound is made.
class Player {
 public:
  virtual ~Player() = default;
  virtual void play(PlayRequest request) = 0;
};

// Installs `player` process-wide; nullptr restores the built-in one. Returns the previous one.
std::shared_ptr<Player> install_player(std::shared_ptr<Player> player);

// Installs a player for as long as it lives, then restores the previous one.
class PlayerOverride {
 public:
  explicit PlayerOverride(std::shared_ptr<Player> player) : previous_(install_player(std::move(player))) {}
  ~PlayerOverride() { install_player(std::move(previous_)); }
  PlayerOverride(const PlayerOverride&) = delete;
  PlayerOverride& operator=(const PlayerOverride&) = delete;

 private:
  std::shared_ptr<Player> previous_;
};

}  // namespace kestrune::media::notify_sound
