/*
 * Plays notification sounds from the current preferences. A real notification first goes through
 * state::sound_to_play, which may answer with nothing to play, while a preview skips that decision
 * and plays the given choice directly.
 */
#include "control/notification_sound.hpp"

#include <utility>

#include "media/notify_sound.hpp"
#include "state/app_state.hpp"
#include "state/notifications.hpp"

namespace kestrune::control {

void play_notification(const state::AppState& state, models::notify_sound::Sound sound) {
  auto request =
      state::sound_to_play(state->prefs.notification_settings.peek(), state->prefs.notification_sounds.peek(),
                           state->voice.audio_settings.peek(), sound);
  if (!request) return;
  media::notify_sound::play_unchecked(request->sound, std::move(request->choice),
                                      std::move(request->output_device), request->master_volume);
}

void preview_notification(const state::AppState& state, models::notify_sound::Sound sound,
                          models::SoundChoice choice) {
  // The preview still uses the saved master volume and output device; only the choice comes from
  // the caller.
  const float master = state->prefs.notification_settings.peek().volume;
  auto device = state->voice.audio_settings.peek().output_device;
  media::notify_sound::play_unchecked(sound, std::move(choice), std::move(device), master);
}

}  // namespace kestrune::control
