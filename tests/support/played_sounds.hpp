#pragma once
// Installs a player that only records what it is asked to play, for as long
// as it lives, so a test sees every notification sound with its choice,
// output device and volume.
//
//   PlayedSounds played;
//   state.play_notification(notify_sound::Sound::message);
//   EXPECT_EQ(played.count(notify_sound::Sound::message), 1);

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "notify_sound.hpp"

namespace kestrune::testing {

class PlayedSounds {
 public:
  PlayedSounds() : use_(recorder_) {}

  // Everything played so far, in order.
  [[nodiscard]] std::vector<notify_sound::PlayRequest> all() const { return recorder_->all(); }
  [[nodiscard]] int count(notify_sound::Sound sound) const {
    const auto played = all();
    return static_cast<int>(std::ranges::count(played, sound, &notify_sound::PlayRequest::sound));
  }
  void clear() { recorder_->clear(); }

 private:
  class Recorder final : public notify_sound::Player {
   public:
    void play(notify_sound::PlayRequest request) override {
      std::lock_guard lock(mutex_);
      played_.push_back(std::move(request));
    }
    [[nodiscard]] std::vector<notify_sound::PlayRequest> all() const {
      std::lock_guard lock(mutex_);
      return played_;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      played_.clear();
    }

   private:
    mutable std::mutex mutex_;
    std::vector<notify_sound::PlayRequest> played_;
  };

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  notify_sound::PlayerOverride use_;
};

}  // namespace kestrune::testing
