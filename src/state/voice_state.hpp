#pragma once
// The user's voice call and its audio: the joined channel and its server,
// mute and deafen, the session's handles and statistics, the voice resume,
// the microphone test, per-member playback, the soundboard, and the members
// shared with the audio threads (mirrors, gains, the media sessions' inboxes).
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "media/links.hpp"
#include "models/emoji.hpp"
#include "models/prefs_audio.hpp"
#include "models/prefs_notify.hpp"
#include "models/voice_net_stats.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/clock.hpp"
#include "state/mirrored.hpp"
#include "state/pref_defaults.hpp"
#include "state/values.hpp"
#include "state/voice_resume.hpp"
#include "voice/media_sessions.hpp"

namespace kestrune::state {

// A processing mirror holding the settings' processing values.
[[nodiscard]] Shared<media::ProcessingMirror> processing_mirror_for(const models::AudioSettings& audio);

struct VoiceState {
  Signal<std::optional<std::string>> voice_channel{{}};
  // Read by the voice session's capture and playback through their mirrors.
  MirroredSignal<bool> self_muted{false};
  MirroredSignal<bool> self_deafened{false};
  // The mute as it was when the user deafened: undeafening puts it back, so a
  // microphone muted before never opens by itself.
  Signal<bool> muted_before_deafen{false};
  Signal<std::optional<std::string>> voice_server{{}};
  Signal<std::string> voice_channel_name{{}};
  Signal<std::string> voice_server_name{{}};
  Signal<std::optional<voice_resume::VoiceResume>> voice_resume{{}};
  Signal<std::optional<models::VoiceNetStats>> voice_net_stats{{}};
  Signal<std::optional<std::string>> voice_session_id{{}};
  // From the start of a session until it reports the call up (or ends): the
  // joined channel's row says "Connecting…" meanwhile.
  Signal<bool> voice_connecting{false};
  Signal<std::optional<StopSender>> voice_stop{{}};
  Signal<std::optional<TaskHandle>> voice_task{{}};
  Signal<models::AudioSettings> audio_settings{pref_defaults().audio};
  Signal<std::optional<rt::Sender<models::AudioSettings>>> mic_test_settings_tx{{}};
  Signal<std::optional<StopSender>> mic_test_stop{{}};
  Signal<std::optional<std::string>> mic_test_message{{}};
  Signal<std::map<std::string, rt::Instant>> voice_active_since{{}};
  Signal<std::set<std::string>> speaking_users{{}};
  Signal<std::vector<models::SoundboardClip>> soundboard_clips{{}};
  Signal<std::optional<std::string>> flashed_clip{{}};
  Signal<std::map<std::string, SoundboardFlash>> soundboard_flash{{}};
  Signal<std::unordered_map<std::string, models::UserAudioPref>> user_volumes{pref_defaults().user_volumes};
  // The playback volume of the soundboard's clips (0.0 to 2.0), mirrored for
  // the voice session's playback.
  MirroredSignal<float, rt::AtomicF32> soundboard_volume{pref_defaults().soundboard_volume};
  Signal<std::unordered_map<std::string, models::SoundboardLayout>> soundboard_layouts{
      pref_defaults().soundboard_layouts};
  // The voice session's audio and the microphone test. The UI thread stores
  // these mirrors of audio_settings (sync_audio_mirrors); the capture and
  // playback of the voice session ("voice-session") and of the microphone test
  // ("mic-test", handed these through MicTestHandles) load them.
  // input_level_db goes the other way: capture stores it, the level meters on
  // the UI thread load it.
  Shared<media::ProcessingMirror> audio_processing_mirror = processing_mirror_for(pref_defaults().audio);
  Shared<rt::AtomicF32> input_volume_mirror =
      std::make_shared<rt::AtomicF32>(pref_defaults().audio.input_volume);
  Shared<rt::AtomicF32> output_volume_mirror =
      std::make_shared<rt::AtomicF32>(pref_defaults().audio.output_volume);
  Shared<rt::AtomicF32> input_level_db = std::make_shared<rt::AtomicF32>(-100.0f);
  // The push-to-talk gate: the UI thread sets mode and delay
  // (sync_audio_mirrors), the global-shortcut listener and its release timer
  // open and close it, capture of the voice session and of the microphone test
  // reads it every frame.
  Shared<media::PttGate> audio_flags_mirror = std::make_shared<media::PttGate>();
  // Voice session playback: per-member gains, written by the UI thread
  // (set_user_volume, set_user_muted) under the map's lock; read by the voice
  // session's playback.
  Shared<media::GainMap> user_gains = std::make_shared<media::GainMap>();
  // The microphone test only: the UI thread switches it, "mic-test" reads it
  // to decide whether it plays the voice back.
  Shared<std::atomic<bool>> mic_test_loopback = std::make_shared<std::atomic<bool>>(true);
  // Signalling inboxes of the media sessions (voice, stream viewers, own share,
  // listen-along): the UI thread registers and unregisters them, the event
  // socket router copies frames into them under the lock, and each session's
  // thread drains its own inbox.
  Shared<voice::MediaSessions> media_sessions = std::make_shared<voice::MediaSessions>();

  // ---- the call ----
  void release_voice_server() const;
  // The joined call as a resume record; none outside a call.
  [[nodiscard]] std::optional<voice_resume::VoiceResume> voice_resume_record() const;
  void save_voice_resume() const;

  // ---- audio mirrors and the microphone test ----
  void sync_audio_mirrors() const;
  void stop_mic_test() const;

  // ---- per-member playback ----
  [[nodiscard]] models::UserAudioPref user_audio(std::string_view user_id) const;
  void set_user_volume(const std::string& user_id, float volume) const;
  void set_user_muted(const std::string& user_id, bool muted) const;

  // ---- media session inboxes ----
  // A session id already registered gets the new inbox.
  void register_media_session(const std::string& session_id, voice::Inbox inbox) const;
  void unregister_media_session(const std::string& session_id) const;
};

}  // namespace kestrune::state
