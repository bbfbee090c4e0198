#include "engine_control/notification_sound.hpp"

#include <utility>

#include "engine_control/audio.hpp"
#include "state/app_state.hpp"
#include "state/notifications.hpp"

namespace kestrune::engine_control {

namespace {

void play_sound(const state::AppState& state, media::notify_sound::PlayRequest request) {
  const auto& links = audio(state);
  if (links.sounds)
    links.sounds->play(std::move(request));
  else
    media::notify_sound::play_on(links.system.host, std::move(request));
}

}  // namespace

void play_notification(const state::AppState& state, models::notify_sound::Sound sound) {
  auto request =
      state::sound_to_play(state->prefs.notification_settings.peek(), state->prefs.notification_sounds.peek(),
                           state->voice.audio_settings.peek(), sound);
  if (!request) return;
  play_sound(state, {request->sound, std::move(request->choice), std::move(request->output_device),
                     request->master_volume});
}

void preview_notification(const state::AppState& state, models::notify_sound::Sound sound,
                          models::SoundChoice choice) {
  const float master = state->prefs.notification_settings.peek().volume;
  auto device = state->voice.audio_settings.peek().output_device;
  play_sound(state, {sound, std::move(choice), std::move(device), master});
}

}  // namespace kestrune::engine_control
