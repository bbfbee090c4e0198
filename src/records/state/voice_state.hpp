#pragma once
// The user's voice call and its audio: the joined channel and its server,
// mute and deafen, the session's statistics, the voice resume, the
// microphone test's state, per-member playback and the soundboard. What the
// audio threads share (mirrors, gains, the media sessions' inboxes) is the
// control layer's (engine_control/audio.hpp).
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/emoji.hpp"
#include "models/prefs_audio.hpp"
#include "models/prefs_notify.hpp"
#include "models/user_gains.hpp"
#include "models/voice_net_stats.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/clock.hpp"
#include "state/mirrored.hpp"
#include "state/pref_defaults.hpp"
#include "state/values.hpp"
#include "state/voice_resume.hpp"

namespace kestrune::state {

struct VoiceState {
  Field<std::optional<std::string>> voice_channel{{}};
  // Read by the voice session's capture and playback through their mirrors.
  MirroredSignal<bool> self_muted{false};
  MirroredSignal<bool> self_deafened{false};
  // The mute as it was when the user deafened: undeafening puts it back, so a
  // microphone muted before never opens by itself.
  Field<bool> muted_before_deafen{false};
  Field<std::optional<std::string>> voice_server{{}};
  Field<std::string> voice_channel_name{{}};
  Field<std::string> voice_server_name{{}};
  Field<std::optional<voice_resume::VoiceResume>> voice_resume{{}};
  Field<std::optional<models::VoiceNetStats>> voice_net_stats{{}};
  Field<std::optional<std::string>> voice_session_id{{}};
  // From the start of a session until it reports the call up (or ends): the
  // joined channel's row says "Connecting…" meanwhile.
  Field<bool> voice_connecting{false};
  Pref<models::AudioSettings> audio_settings{pref_defaults().audio};
  Field<bool> mic_test_running{false};
  // "Hear yourself" of the microphone test, mirrored for the test's playback.
  MirroredSignal<bool> mic_test_loopback{true};
  Field<std::optional<std::string>> mic_test_message{{}};
  Field<std::map<std::string, rt::Instant>> voice_active_since{{}};
  Field<std::set<std::string>> speaking_users{{}};
  Field<std::vector<models::SoundboardClip>> soundboard_clips{{}};
  // Raised by each push of the voice server, while another server is open,
  // that changes its clips or the user's rights there: the soundboard panel,
  // which shows that server's clips then, loads them again.
  Field<std::uint64_t> voice_server_clip_changes{std::uint64_t{0}};
  Field<std::optional<std::string>> flashed_clip{{}};
  Field<std::map<std::string, SoundboardFlash>> soundboard_flash{{}};
  // Per-member playback volume and local mute; the mirror is the gains the
  // voice session's playback reads.
  MirroredPref<models::UserAudioPrefs, models::UserGains> user_volumes{pref_defaults().user_volumes};
  // The playback volume of the soundboard's clips (0.0 to 2.0), mirrored for
  // the voice session's playback.
  MirroredPref<float, rt::AtomicF32> soundboard_volume{pref_defaults().soundboard_volume};
  Field<std::unordered_map<std::string, models::SoundboardLayout>> soundboard_layouts{
      pref_defaults().soundboard_layouts};

  // ---- the call ----
  void release_voice_server();
  // The joined call as a resume record; none outside a call.
  [[nodiscard]] std::optional<voice_resume::VoiceResume> voice_resume_record() const;
  void save_voice_resume() const;
  // The call to rejoin is given up: the record and its file go.
  void drop_voice_resume() const;

  // ---- per-member playback ----
  [[nodiscard]] models::UserAudioPref user_audio(std::string_view user_id) const;
};

}  // namespace kestrune::state
