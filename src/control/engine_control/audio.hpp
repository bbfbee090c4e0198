#pragma once
// What the audio threads of a voice session and of the microphone test share
// with the user interface, and the actions that write it: the audio settings'
// mirrors, per-member playback, the media sessions' inboxes and the
// microphone test.
//
//   engine_control::set_user_volume(state, user_id, 0.5f);   // the signal and the playback gain
//   engine_control::start_mic_test(state);
//
// UI thread only, except where a member says who else reads it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "media/audio_system.hpp"
#include "media/links.hpp"
#include "media/notify_sound.hpp"
#include "models/prefs_audio.hpp"
#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "state/handle.hpp"
#include "voice/media_sessions.hpp"

namespace kestrune::engine_control {

struct AudioLinks {
  // Mirrors of the audio settings: the UI thread stores them
  // (sync_audio_mirrors); the capture and playback of the voice session and
  // of the microphone test load them. input_level_db goes the other way:
  // capture stores it, the level meters load it.
  std::shared_ptr<media::ProcessingMirror> processing;
  std::shared_ptr<rt::AtomicF32> input_volume;
  std::shared_ptr<rt::AtomicF32> output_volume;
  std::shared_ptr<rt::AtomicF32> input_level_db = std::make_shared<rt::AtomicF32>(-100.0f);
  // The push-to-talk gate: the UI thread sets mode and delay
  // (sync_audio_mirrors), the global-shortcut listener and its release timer
  // open and close it, capture reads it every frame.
  std::shared_ptr<media::PttGate> ptt = std::make_shared<media::PttGate>();
  // Whether the window's own push-to-talk key holds the gate now (UI thread).
  bool window_key_held = false;
  // Signalling inboxes of the media sessions (voice, stream viewers, own
  // share, listen-along): registered here, fed by the event socket's router
  // under the lock, each drained by its own session's thread.
  std::shared_ptr<voice::MediaSessions> media_sessions = std::make_shared<voice::MediaSessions>();
  // The audio settings' queue of whichever runs: the voice session or the
  // microphone test.
  std::optional<rt::Sender<models::AudioSettings>> settings_tx;
  std::optional<rt::OneshotSender<>> mic_test_stop;
  // What the audio engine takes from outside: the device layer every
  // session, microphone test, viewer and listen-along opens its streams on,
  // and the suppressor's models.
  media::AudioSystem system;
  // What plays the notification sounds (engine_control/notification_sound.hpp);
  // none: the built-in way, on `system`'s host.
  std::shared_ptr<media::notify_sound::Player> sounds;

  AudioLinks();
};

// This state's audio links (engine_control/engines.hpp); UI thread only.
[[nodiscard]] AudioLinks& audio(const state::AppState& state);

// Stores the audio settings into the mirrors the audio threads read.
void sync_audio_mirrors(const state::AppState& state);
// The window's push-to-talk key (the "hotkeys" preference) held down or let
// go: the gate opens and closes as for the desktop's global key, with the
// release delay. Repeats change nothing, so a held key presses once, and a
// let-go without a press (focus lost with nothing held) leaves a gate the
// global key holds alone.
void hold_push_to_talk(const state::AppState& state, bool held);
// Hands changed settings to the running voice session or microphone test.
void send_audio_settings(const state::AppState& state, const models::AudioSettings& settings);

// A member's playback volume and local mute: the stored preference and the gain.
void set_user_volume(const state::AppState& state, const std::string& user_id, float volume);
void set_user_muted(const state::AppState& state, const std::string& user_id, bool muted);

// A session id already registered gets the new inbox.
void register_media_session(const state::AppState& state, const std::string& session_id, voice::Inbox inbox);
void unregister_media_session(const state::AppState& state, const std::string& session_id);

// Outside a call, starts the microphone test; a test that cannot start says why
// in `voice.mic_test_message`.
void start_mic_test(const state::AppState& state);
void stop_mic_test(const state::AppState& state);
// Whether the microphone test plays the microphone back ("Hear yourself"); the
// test's thread reads the mirrored flag at every block, so it holds across tests.
void set_hears_mic_test(const state::AppState& state, bool on);

}  // namespace kestrune::engine_control
