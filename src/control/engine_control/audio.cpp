// The audio links of a state and the actions on them: mirrors, per-member
// gains, the media sessions' inboxes and the microphone test.

#include "engine_control/audio.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include "desktop/hotkeys.hpp"
#include "engine_control/engines.hpp"
#include "media/mic_test.hpp"
#include "media/processing.hpp"
#include "state/app_state.hpp"
#include "state/pref_defaults.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control {

namespace {

// A processing mirror holding the settings' processing values.
std::shared_ptr<media::ProcessingMirror> processing_mirror_for(const models::AudioSettings& audio) {
  // No lock is needed while filling the values, since no other thread can have this new mirror
  // yet.
  auto mirror = std::make_shared<media::ProcessingMirror>();
  mirror->values = media::processing_from(audio);
  return mirror;
}

}  // namespace

AudioLinks::AudioLinks()
    : processing(processing_mirror_for(state::pref_defaults().audio)),
      input_volume(std::make_shared<rt::AtomicF32>(state::pref_defaults().audio.input_volume)),
      output_volume(std::make_shared<rt::AtomicF32>(state::pref_defaults().audio.output_volume)) {}

AudioLinks& audio(const state::AppState& state) { return engines(state).audio; }

void sync_audio_mirrors(const state::AppState& state) {
  auto& links = audio(state);
  // One reading of the settings feeds all the mirrors below, so they agree with each other once
  // this returns.
  const auto settings = state->voice.audio_settings.peek();
  {
    // The processing values are replaced as a whole under the mutex, so a reader that takes it
    // does not see a mix of old and new ones.
    std::lock_guard lock(links.processing->mutex);
    links.processing->values = media::processing_from(settings);
  }
  const bool ptt = settings.voice_mode == models::VoiceMode::push_to_talk;
  // Relaxed stores suffice for independent values, but they promise no order: a reader may briefly
  // pair the new mode with the old release delay.
  links.ptt->ptt_mode.store(ptt, std::memory_order_relaxed);
  links.ptt->release_ms.store(settings.ptt_release_ms, std::memory_order_relaxed);
  // Leaving push-to-talk closes the gate, so one that was open at the switch is not still open
  // when the mode comes back.
  if (!ptt) links.ptt->open.store(false, std::memory_order_relaxed);
  links.input_volume->store(settings.input_volume);
  links.output_volume->store(settings.output_volume);
}

void hold_push_to_talk(const state::AppState& state, bool held) {
  auto& links = audio(state);
  // Acts on changes alone. Held, held, let go gives one press and one release; a further let go
  // returns here without touching the gate.
  if (links.window_key_held == held) return;
  links.window_key_held = held;
  if (held) {
    desktop::hotkeys::press(*links.ptt);
  } else {
    desktop::hotkeys::release(links.ptt);
  }
}

void send_audio_settings(const state::AppState& state, const models::AudioSettings& settings) {
  // With no voice session or microphone test holding a queue this does nothing, and a failed send
  // is ignored.
  if (const auto& tx = audio(state).settings_tx) (void)tx->send(settings);
}

namespace {

// The change is applied to the stored entry in place, so the field a caller does not set keeps its
// value: muting a member at volume 0.5 leaves 0.5 for when the mute ends.
template <class F>
void change_user_audio(const state::AppState& state, const std::string& user_id, F&& change) {
  // A missing user starts at volume 1.0, not muted; the playback gains follow.
  state->voice.user_volumes.update([&](models::UserAudioPrefs& volumes) { change(volumes[user_id]); });
}

// The state is taken by value because this task outlives the start_mic_test call, whose own
// parameter is a reference.
rt::Task<void> watch_mic_test(state::AppState s, rt::OneshotReceiver<std::string> message) {
  auto text = co_await message.recv();
  if (!text) co_return;  // ended normally or stopped
  // Clears the stop sender as well. If it stayed set after the test ended with a message,
  // start_mic_test would return early from then on.
  stop_mic_test(s);
  s->voice.mic_test_message.set(std::move(*text));
}

}  // namespace

void set_user_volume(const state::AppState& state, const std::string& user_id, float volume) {
  change_user_audio(state, user_id, [&](models::UserAudioPref& p) { p.volume = volume; });
}

void set_user_muted(const state::AppState& state, const std::string& user_id, bool muted) {
  change_user_audio(state, user_id, [&](models::UserAudioPref& p) { p.muted = muted; });
}

void register_media_session(const state::AppState& state, const std::string& session_id, voice::Inbox inbox) {
  auto& sessions = *audio(state).media_sessions;
  // A replaced inbox is dropped after the lock, closing it when it was the last sender.
  std::optional<voice::Inbox> replaced;
  // The lock is declared after `replaced`, and locals are destroyed in reverse order, so the mutex
  // is released before the old inbox goes. Swapping the two declarations would run the inbox's
  // destructor under the lock.
  std::lock_guard lock(sessions.mutex);
  // try_emplace copies `inbox` only when the id is new. For an id already present it leaves the
  // argument alone, so it can still be moved in below.
  auto [entry, inserted] = sessions.inboxes.try_emplace(session_id, inbox);
  if (!inserted) {
    replaced.emplace(std::move(entry->second));
    entry->second = std::move(inbox);
  }
}

void unregister_media_session(const state::AppState& state, const std::string& session_id) {
  auto& sessions = *audio(state).media_sessions;
  std::optional<voice::Inbox> removed;
  std::lock_guard lock(sessions.mutex);
  // Taking the node out moves the inbox away without destroying it under the lock. An unknown id
  // yields an empty node, and nothing happens.
  auto node = sessions.inboxes.extract(session_id);
  if (node) removed.emplace(std::move(node.mapped()));
}

void start_mic_test(const state::AppState& state) {
  auto& links = audio(state);
  // `mic_test_stop` doubles as the sign that a test is running. A call blocks the test too, as
  // both would use the same `settings_tx` slot.
  if (state->voice.voice_channel.peek() || links.mic_test_stop) return;
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [message_tx, message_rx] = rt::oneshot<std::string>();
  auto started = media::mic_test::spawn(
      engines(state).sessions.mic_tests, state->voice.audio_settings.peek(), std::move(stop_rx),
      std::move(message_tx),
      media::mic_test::MicTestHandles{std::move(settings_rx), links.processing, links.input_volume,
                                      links.output_volume, links.input_level_db, links.ptt,
                                      state->voice.mic_test_loopback.mirror(), links.system});
  if (!started) {
    // Nothing runs: the test stays idle and says why, rather than showing a silent meter.
    state->voice.mic_test_message.set(started.error().message());
    return;
  }
  state->voice.mic_test_message.set(std::nullopt);
  // The senders are stored after a successful spawn. On the failed path above they are dropped as
  // locals, and the links stay as they were.
  links.mic_test_stop = std::move(stop_tx);
  links.settings_tx = std::move(settings_tx);
  state->voice.mic_test_running.set(true);
  ui::spawn_root(watch_mic_test(state, std::move(message_rx)));
}

void stop_mic_test(const state::AppState& state) {
  auto& links = audio(state);
  // Emptying the slot first makes a repeated stop harmless: the second call finds no sender and
  // returns before touching the queue.
  auto stop = std::exchange(links.mic_test_stop, std::nullopt);
  if (!stop) return;  // the settings queue may belong to the voice session
  stop->send(std::monostate{});
  links.settings_tx.reset();
  state->voice.mic_test_running.set(false);
}

void set_hears_mic_test(const state::AppState& state, bool on) { state->voice.mic_test_loopback.set(on); }

}  // namespace kestrune::engine_control
