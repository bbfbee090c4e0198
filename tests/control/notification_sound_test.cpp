// Notification sounds through the state's switches, choices and device.
#include <vector>

#include "control/notification_sound.hpp"
#include "state/state_fixture.hpp"
#include "support/played_sounds.hpp"

namespace kestrune::testing {
namespace {

models::SoundChoice choice_at(float volume) {
  models::SoundChoice c;
  c.volume = volume;
  return c;
}

class SoundPlayTest : public StateTest {
 protected:
  PlayedSounds played;
};

TEST_F(SoundPlayTest, PlayNotificationHandsTheChoiceDeviceAndVolumeToThePlayer) {
  using media::notify_sound::PlayRequest;
  using models::notify_sound::Sound;
  models::NotificationSettings settings;
  settings.volume = 0.5f;
  // Turns off voice_join alone: self_join, played below with this still false, is expected to
  // reach the player.
  settings.voice_join_leave = false;
  s->prefs.notification_settings.set(settings);
  // Only message gets a choice, so the self_join request below carries nullopt. The choice keeps
  // its own volume of 2, and the 0.5 from the settings travels beside it as a separate field, not
  // multiplied in.
  s->prefs.notification_sounds.set({{"message", choice_at(2)}});
  models::AudioSettings audio;
  audio.output_device = "Speakers";
  s->voice.audio_settings.set(audio);

  control::play_notification(s, Sound::message);
  control::play_notification(s, Sound::voice_join);  // its switch is off
  control::play_notification(s, Sound::self_join);
  EXPECT_EQ(played.all(), (std::vector<PlayRequest>{{Sound::message, choice_at(2), "Speakers", 0.5f},
                                                    {Sound::self_join, std::nullopt, "Speakers", 0.5f}}));

  // Emptied first, so that the two earlier requests can't hide a new one. Only enabled differs
  // from the message call that played.
  played.clear();
  settings.enabled = false;
  s->prefs.notification_settings.set(settings);
  control::play_notification(s, Sound::message);
  EXPECT_TRUE(played.all().empty());
}

}  // namespace
}  // namespace kestrune::testing
