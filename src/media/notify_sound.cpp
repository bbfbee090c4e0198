#include "media/notify_sound.hpp"

#include "base/log.hpp"

namespace kestrune::media::notify_sound {

static const base::log::Logger logger("notify_sound");

void play_unchecked(Sound sound, std::optional<models::SoundChoice>, std::optional<std::string>, float) {
  logger.debug("sound {} not played: notification sounds are not available",
               SOUND_EVENTS[static_cast<unsigned>(sound)].key);
}

}  // namespace kestrune::media::notify_sound
