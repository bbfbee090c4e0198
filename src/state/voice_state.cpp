// The call's record for resuming it, the audio mirrors for the audio threads,
// the microphone test's stop, per-member playback and the registry of media
// session inboxes.

#include <mutex>
#include <variant>

#include "media/processing.hpp"
#include "state/internal.hpp"
#include "state/voice_state.hpp"

namespace kestrune::state {

void VoiceState::release_voice_server() const {
  if (voice_server.peek()) voice_server.set(std::nullopt);
}

std::optional<voice_resume::VoiceResume> VoiceState::voice_resume_record() const {
  const auto& server = voice_server.peek();
  const auto& channel = voice_channel.peek();
  if (!server || !channel) return std::nullopt;
  // The time is taken here, so the age that is_fresh computes counts from this call and not from
  // when the channel was joined.
  return voice_resume::VoiceResume{
      .address = *server,
      .channel_id = *channel,
      .channel_name = voice_channel_name.peek(),
      .server_name = voice_server_name.peek(),
      .muted = self_muted.peek(),
      .deafened = self_deafened.peek(),
      .at = detail::unix_now_secs(),
      .deliberate = false,
  };
}

void VoiceState::save_voice_resume() const {
  if (auto record = voice_resume_record()) voice_resume::save(*record);
}

void VoiceState::sync_audio_mirrors() const {
  const auto audio = audio_settings.peek();
  {
    // The processing values are replaced as one set under the lock, so a reader that takes it
    // never sees half an update. The gate's fields below are independent relaxed atomics, with no
    // order promised between them.
    std::lock_guard lock(audio_processing_mirror->mutex);
    audio_processing_mirror->values = media::processing_from(audio);
  }
  const bool ptt = audio.voice_mode == models::VoiceMode::push_to_talk;
  audio_flags_mirror->ptt_mode.store(ptt, std::memory_order_relaxed);
  audio_flags_mirror->release_ms.store(audio.ptt_release_ms, std::memory_order_relaxed);
  // Leaving push-to-talk closes the gate, so switching back later does not start with it open.
  // While the mode stays on, the gate is left alone and a settings change does not cut off a held
  // key.
  if (!ptt) audio_flags_mirror->open.store(false, std::memory_order_relaxed);
  input_volume_mirror->store(audio.input_volume);
  output_volume_mirror->store(audio.output_volume);
}

void VoiceState::stop_mic_test() const {
  auto stop = detail::take(mic_test_stop);
  if (!stop) return;  // the settings queue may belong to the voice session
  stop->send(std::monostate{});
  mic_test_settings_tx.set(std::nullopt);
}

models::UserAudioPref VoiceState::user_audio(std::string_view user_id) const {
  // Looking up with find keeps a question about an unknown member from adding an entry.
  const auto& volumes = user_volumes.read();
  auto found = volumes.find(std::string(user_id));
  return found == volumes.end() ? models::UserAudioPref{} : found->second;
}

namespace {

// Applies one change to a member's stored preference and then derives the playback gain from the
// result. The preference is copied out so that the write guard ends before the gains are locked;
// the two are not held together.
template <class F>
void change_user_audio(const VoiceState& v, const std::string& user_id, F&& change) {
  models::UserAudioPref pref;
  {
    auto volumes = v.user_volumes.write();
    auto& entry = (*volumes)[user_id];  // a missing user starts at volume 1.0, not muted
    change(entry);
    pref = entry;
  }
  std::lock_guard lock(v.user_gains->mutex);
  // Muting zeroes only the gain and keeps the stored volume: 0.6 muted plays at 0.0, and unmuting
  // returns to 0.6. A volume set while muted is stored but stays silent until then.
  v.user_gains->gains[user_id] = pref.muted ? 0.0f : pref.volume;
}

}  // namespace

void VoiceState::set_user_volume(const std::string& user_id, float volume) const {
  change_user_audio(*this, user_id, [&](models::UserAudioPref& p) { p.volume = volume; });
}

void VoiceState::set_user_muted(const std::string& user_id, bool muted) const {
  change_user_audio(*this, user_id, [&](models::UserAudioPref& p) { p.muted = muted; });
}

void VoiceState::register_media_session(const std::string& session_id, voice::Inbox inbox) const {
  std::optional<voice::Inbox>
      replaced;  // dropped after the lock, closing that inbox when it was the last sender
  std::lock_guard lock(media_sessions->mutex);
  // The inbox is passed as a copy because the branch for an id already registered still needs it.
  auto [entry, inserted] = media_sessions->inboxes.try_emplace(session_id, inbox);
  if (!inserted) {
    // The old inbox is moved out before the assignment, which would otherwise drop it under the
    // lock.
    replaced.emplace(std::move(entry->second));
    entry->second = std::move(inbox);
  }
}

void VoiceState::unregister_media_session(const std::string& session_id) const {
  // Declared before the lock, so it is destroyed after the unlock and closing the inbox cannot run
  // under the mutex. An unknown id leaves it empty.
  std::optional<voice::Inbox> removed;
  std::lock_guard lock(media_sessions->mutex);
  auto node = media_sessions->inboxes.extract(session_id);
  if (node) removed.emplace(std::move(node.mapped()));
}

}  // namespace kestrune::state
