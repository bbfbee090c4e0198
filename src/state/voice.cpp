// The user's own part in a voice call: mute and deafen, leaving, the audio
// mirrors for the audio threads, the microphone test, per-member playback and
// the voice resume.

#include <algorithm>
#include <chrono>

#include "media/mic_test.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"
#include "state/voice_join.hpp"
#include "ui/tasks.hpp"

namespace kestrune::state {

namespace {

using Sound = media::notify_sound::Sound;

constexpr std::uint64_t kVoiceResumeLimitSecs = 600;

// Muting or deafening plays "mute_deafen", the reverse "unmute_undeafen".
Sound toggle_sound(bool was_on) { return was_on ? Sound::unmute_undeafen : Sound::mute_deafen; }

rt::Task<void> watch_mic_test(AppState s, rt::OneshotReceiver<std::string> message) {
  auto text = co_await message.recv();
  if (!text) co_return;  // ended normally or stopped
  s->stop_mic_test();
  s->mic_test_message.set(std::move(*text));
}

}  // namespace

void AppStateRecord::toggle_mute() const {
  const bool was_muted = self_muted.peek();
  self_muted.set(!was_muted);
  muted_mirror->store(!was_muted);
  broadcast_voice_state();
  save_voice_resume();
  play_notification(toggle_sound(was_muted));
}

void AppStateRecord::toggle_deafen() const {
  const bool was_deafened = self_deafened.peek();
  const bool now = !was_deafened;
  // Deafening also mutes and undeafening also unmutes, whatever the mute was.
  self_deafened.set(now);
  self_muted.set(now);
  deafened_mirror->store(now);
  muted_mirror->store(now);
  broadcast_voice_state();
  save_voice_resume();
  play_notification(toggle_sound(was_deafened));
}

void AppStateRecord::broadcast_voice_state() const {
  send_voice_ws(
      Json{{"action", "set_voice_state"}, {"muted", self_muted.peek()}, {"deafened", self_deafened.peek()}});
}

void AppStateRecord::end_voice_session() const {
  if (auto stop = detail::take(voice_stop)) stop->send(std::monostate{});
  if (auto task = detail::take(voice_task)) task->cancel();
  mic_test_settings_tx.set(std::nullopt);
  if (auto id = detail::take(voice_session_id)) unregister_media_session(*id);
  voice_connecting.set(false);
  speaking_users.set({});
  voice_net_stats.set(std::nullopt);
  stop_screen_share();
  std::vector<std::string> open;
  for (const auto& [producer, viewer] : viewers.peek()) open.push_back(producer);
  for (const auto& producer : open) close_viewer(producer);
  video_producers.set({});
  live_streams.set({});
  end_listening();
  listen_hosts.set({});
  reload_streams();
  stream_producers.set({});
  // The voice server stays set so that the leave message still reaches its socket.
  if (auto channel = detail::take(voice_channel)) {
    send_voice_ws(Json{{"action", "leave_voice"}, {"channel_id", *channel}});
    play_notification(Sound::self_leave);
  }
}

void AppStateRecord::leave_voice() const {
  end_voice_session();
  release_voice_server();
  if (voice_resume.peek()) voice_resume.set(std::nullopt);
  voice::resume::clear();
  if (!stream_resume.peek().empty()) stream_resume.set({});
  if (listen_resume.peek()) listen_resume.set(std::nullopt);
}

void AppStateRecord::release_voice_server() const {
  if (voice_server.peek()) voice_server.set(std::nullopt);
}

std::optional<std::string> AppStateRecord::voice_user_id() const {
  const auto& voice = voice_server.read();
  if (!voice) return std::nullopt;
  const auto& list = servers.read();
  auto entry = std::ranges::find(list, *voice, &models::ServerEntry::address);
  if (entry == list.end() || !entry->auth) return std::nullopt;
  return entry->auth->user_id;
}

bool AppStateRecord::viewing_voice_server() const {
  const auto& voice = voice_server.read();
  if (!voice) return true;
  return active_server.read() == *voice;
}

std::optional<std::string> AppStateRecord::soundboard_address() const {
  if (auto voice = voice_server.read()) return voice;
  return active_server.read();
}

void AppStateRecord::sync_audio_mirrors() const {
  const auto audio = audio_settings.peek();
  {
    std::lock_guard lock(audio_processing_mirror->mutex);
    audio_processing_mirror->values = media::processing_from(audio);
  }
  const bool ptt = audio.voice_mode == models::VoiceMode::push_to_talk;
  audio_flags_mirror->ptt_mode.store(ptt, std::memory_order_relaxed);
  audio_flags_mirror->release_ms.store(audio.ptt_release_ms, std::memory_order_relaxed);
  if (!ptt) audio_flags_mirror->open.store(false, std::memory_order_relaxed);
  input_volume_mirror->store(audio.input_volume);
  output_volume_mirror->store(audio.output_volume);
}

void AppStateRecord::start_mic_test() const {
  if (voice_channel.peek() || mic_test_stop.peek()) return;
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [message_tx, message_rx] = rt::oneshot<std::string>();
  media::mic_test::spawn(audio_settings.peek(), std::move(stop_rx), std::move(message_tx),
                         media::mic_test::MicTestHandles{
                             std::move(settings_rx), audio_processing_mirror, input_volume_mirror,
                             output_volume_mirror, input_level_db, audio_flags_mirror, mic_test_loopback});
  mic_test_message.set(std::nullopt);
  mic_test_stop.set(std::move(stop_tx));
  mic_test_settings_tx.set(std::move(settings_tx));
  ui::spawn_root(watch_mic_test(self(), std::move(message_rx)));
}

void AppStateRecord::stop_mic_test() const {
  auto stop = detail::take(mic_test_stop);
  if (!stop) return;  // the settings queue may belong to the voice session
  stop->send(std::monostate{});
  mic_test_settings_tx.set(std::nullopt);
}

models::UserAudioPref AppStateRecord::user_audio(std::string_view user_id) const {
  const auto& volumes = user_volumes.read();
  auto found = volumes.find(std::string(user_id));
  return found == volumes.end() ? models::UserAudioPref{} : found->second;
}

namespace {

void change_user_audio(const AppState& s, const std::string& user_id,
                       const std::function<void(models::UserAudioPref&)>& change) {
  models::UserAudioPref pref;
  {
    auto volumes = s->user_volumes.write();
    auto& entry = (*volumes)[user_id];  // a missing user starts at volume 1.0, not muted
    change(entry);
    pref = entry;
  }
  std::lock_guard lock(s->user_gains->mutex);
  s->user_gains->gains[user_id] = pref.muted ? 0.0f : pref.volume;
}

}  // namespace

void AppStateRecord::set_user_volume(const std::string& user_id, float volume) const {
  change_user_audio(self(), user_id, [&](models::UserAudioPref& p) { p.volume = volume; });
}

void AppStateRecord::set_user_muted(const std::string& user_id, bool muted) const {
  change_user_audio(self(), user_id, [&](models::UserAudioPref& p) { p.muted = muted; });
}

std::optional<voice::resume::VoiceResume> AppStateRecord::voice_resume_record() const {
  const auto& server = voice_server.peek();
  const auto& channel = voice_channel.peek();
  if (!server || !channel) return std::nullopt;
  return voice::resume::VoiceResume{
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

void AppStateRecord::save_voice_resume() const {
  if (auto record = voice_resume_record()) voice::resume::save(*record);
}

void AppStateRecord::resume_voice(const std::string& address) const {
  const auto& pending = voice_resume.peek();
  if (!pending || pending->address != address) return;  // another server's record stays
  auto record = *detail::take(voice_resume);            // used at most once from here on
  if (voice_channel.peek()) return;
  const std::uint64_t now = detail::unix_now_secs();
  const std::uint64_t age = now > record.at ? now - record.at : 0;
  if (age > kVoiceResumeLimitSecs) return;
  detail::logger().info("rejoining voice channel {} on {}", record.channel_id, address);
  self_muted.set(record.muted);
  self_deafened.set(record.deafened);
  muted_mirror->store(record.muted);
  deafened_mirror->store(record.deafened);
  state::join_voice(self(), address, record.server_name, record.channel_id, record.channel_name,
                    !record.deliberate);
  if (record.muted || record.deafened) broadcast_voice_state();
}

}  // namespace kestrune::state
