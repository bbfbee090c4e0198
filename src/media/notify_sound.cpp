/*
 * Hands each requested sound to one process-wide player, kept in a mutex-guarded slot that
 * installing and playing share. An empty slot stands for the built-in player, which only logs the
 * event's key at debug level.
 */
#include "media/notify_sound.hpp"

#include <mutex>
#include <utility>

#include "base/log.hpp"

namespace kestrune::media::notify_sound {

static const base::log::Logger logger("notify_sound");

namespace {

// Stands in for the voice engine's player.
class Unavailable final : public Player {
 public:
  void play(PlayRequest request) override {
    logger.debug("sound {} not played: notification sounds are not available",
                 SOUND_EVENTS[static_cast<unsigned>(request.sound)].key);
  }
};

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Player> player;
};

Installed& installed() {
  static Installed slot;
  return slot;
}

std::shared_ptr<Player> built_in() {
  static const std::shared_ptr<Player> player = std::make_shared<Unavailable>();
  return player;
}

}  // namespace

std::shared_ptr<Player> install_player(std::shared_ptr<Player> player) {
  auto& slot = installed();
  std::lock_guard lock(slot.mutex);
  auto previous = std::exchange(slot.player, std::move(player));
  // Never returns null, so an override can hand the result back later; after a first install that
  // puts the built-in player itself into the slot.
  return previous ? previous : built_in();
}

void play_unchecked(Sound sound, std::optional<models::SoundChoice> choice, std::optional<std::string> output_device,
                    float master_volume) {
  std::shared_ptr<Player> player;
  {
    auto& slot = installed();
    std::lock_guard lock(slot.mutex);
    // The copied pointer keeps the player alive through play() even if another thread replaces it
    // meanwhile.
    player = slot.player;
  }
  // Played outside the lock: a player may take its time or install another.
  if (!player) player = built_in();
  player->play(PlayRequest{sound, std::move(choice), std::move(output_device), master_volume});
}

}  // namespace kestrune::media::notify_sound
