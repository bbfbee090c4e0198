#pragma once
// Gives a state's engines a player that only records what it is asked to
// play, for as long as it lives, so a test sees every notification sound with
// its choice, output device and volume. Made without a state, it only
// records, for a test to hand its player() to the program's owner.
//
//   PlayedSounds played{state};
//   engine_control::play_notification(state, models::notify_sound::Sound::message);
//   EXPECT_EQ(played.count(models::notify_sound::Sound::message), 1);

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine_control/audio.hpp"
#include "media/notify_sound.hpp"
#include "state/handle.hpp"

namespace kestrune::testing {

class PlayedSounds {
 public:
  PlayedSounds() = default;
  explicit PlayedSounds(const state::AppState& state)
      : state_(state), previous_(std::exchange(engine_control::audio(state).sounds, recorder_)) {}
  ~PlayedSounds() {
    if (state_) engine_control::audio(*state_).sounds = std::move(previous_);
  }
  PlayedSounds(const PlayedSounds&) = delete;
  PlayedSounds& operator=(const PlayedSounds&) = delete;

  // Everything played so far, in order.
  [[nodiscard]] std::vector<media::notify_sound::PlayRequest> all() const { return recorder_->all(); }
  [[nodiscard]] int count(models::notify_sound::Sound sound) const {
    const auto played = all();
    return static_cast<int>(std::ranges::count(played, sound, &media::notify_sound::PlayRequest::sound));
  }
  void clear() { recorder_->clear(); }
  [[nodiscard]] std::shared_ptr<media::notify_sound::Player> player() const { return recorder_; }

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
  std::optional<state::AppState> state_;
  std::shared_ptr<media::notify_sound::Player> previous_;
};

}  // namespace kestrune::testing
