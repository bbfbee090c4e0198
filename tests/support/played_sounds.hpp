#pragma once
// Installs a player that only records what it is asked to play, for as long
// as it lives, so a test sees every notification sound with its choice,
// output device and volume.
//
//   PlayedSounds played;
//   control::play_notification(state, models::notify_sound::Sound::message);
//   EXPECT_EQ(played.count(models::notify_sound::Sound::message), 1);

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "media/notify_sound.hpp"

namespace kestrune::testing {

class PlayedSounds {
 public:
  PlayedSounds() : use_(recorder_) {}

  // Everything played so far, in order.
  [[nodiscard]] std::vector<media::notify_sound::PlayRequest> all() const { return recorder_->all(); }
  [[nodiscard]] int count(models::notify_sound::Sound sound) const {
    const auto played = all();
    return static_cast<int>(std::ranges::count(played, sound, &media::notify_sound::PlayRequest::sound));
  }
  void clear() { recorder_->clear(); }

 private:
  class Recorder final : public media::notify_sound::Player {
   public:
    void play(media::notify_sound::PlayRequest request) override {
      std::lock_guard lock(mutex_);
      played_.push_back(std::move(request));
    }
    [[nodiscard]] std::vector<media::notify_sound::PlayRequest> all() const {
      std::lock_guard lock(mutex_);
      return played_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      played_.clear();
    }

   private:
    mutable std::mutex mutex_;
    std::vector<media::notify_sound::PlayRequest> played_;
  };

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  media::notify_sound::PlayerOverride use_;
};

}  // namespace kestrune::testing
