#pragma once
// The members' playback gains as the voice session's playback reads them:
// the audio threads' copy of the per-member preferences ("user_volumes"),
// rebuilt from them whole at each change (state::VoiceState::user_volumes
// stores it). One lock, held for one read or one rebuild.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "models/prefs_audio.hpp"

namespace kestrune::models {

using UserAudioPrefs = std::unordered_map<std::string, UserAudioPref>;

class UserGains {
 public:
  UserGains() = default;
  explicit UserGains(const UserAudioPrefs& prefs) { store(prefs); }

  // A member muted locally plays at 0.0, any other at its volume.
  void store(const UserAudioPrefs& prefs) {
    std::unordered_map<std::string, float> next;
    next.reserve(prefs.size());
    for (const auto& [user, pref] : prefs) next.emplace(user, pref.muted ? 0.0f : pref.volume);
    std::lock_guard lock(mutex_);
    gains_.swap(next);
  }

  // None for a member without a preference (the playback's default applies).
  [[nodiscard]] std::optional<float> gain(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = gains_.find(user_id);
    if (found == gains_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, float> gains_;
};

}  // namespace kestrune::models
