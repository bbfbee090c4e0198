/*
 * Decides from the settings passed in whether a sound plays, and bundles what playing it needs.
 */
#include "state/notifications.hpp"

#include <utility>

namespace kestrune::state {

std::optional<SoundRequest> sound_to_play(const models::NotificationSettings& settings,
                                          const std::unordered_map<std::string, models::SoundChoice>& sounds,
                                          const models::AudioSettings& audio,
                                          models::notify_sound::Sound sound) {
  // The enum value is the index into the table, so both must keep the same order.
  const auto& info = models::notify_sound::SOUND_EVENTS[static_cast<unsigned>(sound)];
  if (!settings.enabled || !(settings.*info.enabled_by)) return std::nullopt;
  std::optional<models::SoundChoice> choice;
  // A sound without an entry still plays, with an empty choice.
  if (auto found = sounds.find(std::string(info.key)); found != sounds.end()) choice = found->second;
  return SoundRequest{sound, std::move(choice), audio.output_device, settings.volume};
}

}  // namespace kestrune::state
