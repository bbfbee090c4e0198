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

using Sound = models::notify_sound::Sound;

constexpr std::uint64_t kVoiceResumeLimitSecs = 600;

// Muting or deafening plays "mute_deafen", the reverse "unmute_undeafen".
Sound toggle_sound(bool was_on) { return was_on ? Sound::unmute_undeafen : Sound::mute_deafen; }

rt::Task<void> watch_mic_test(AppState s, rt::OneshotReceiver<std::string> message) {
  auto text = co_await message.recv();
  if (!text) co_return;  // ended normally or stopped
  s->voice.stop_mic_test();
  s->voice.mic_test_message.set(std::move(*text));
}

}  // namespace

void AppStateRecord::toggle_mute() const {
  const bool was_muted = voice.self_muted.peek();
  voice.self_muted.set(!was_muted);
  // A mute changed while deafened is the one undeafening returns to.
  if (voice.self_deafened.peek()) voice.muted_before_deafen.set(!was_muted);
  broadcast_voice_state();
  voice.save_voice_resume();
  detail::play_notification(*this, toggle_sound(was_muted));
}

void AppStateRecord::toggle_deafen() const {
  const bool was_deafened = voice.self_deafened.peek();
  const bool now = !was_deafened;
  // Deafening also mutes; undeafening returns to the mute from before.
  if (now) voice.muted_before_deafen.set(voice.self_muted.peek());
  const bool muted = now || voice.muted_before_deafen.peek();
  voice.self_deafened.set(now);
  voice.self_muted.set(muted);
  broadcast_voice_state();
  voice.save_voice_resume();
  detail::play_notification(*this, toggle_sound(was_deafened));
}

void AppStateRecord::broadcast_voice_state() const {
  send_voice_ws(Json{{"action", "set_voice_state"},
                     {"muted", voice.self_muted.peek()},
                     {"deafened", voice.self_deafened.peek()}});
}

void AppStateRecord::end_voice_session() const {
  if (auto stop = detail::take(voice.voice_stop)) stop->send(std::monostate{});
  if (auto task = detail::take(voice.voice_task)) task->cancel();
  voice.mic_test_settings_tx.set(std::nullopt);
  if (auto id = detail::take(voice.voice_session_id)) voice.unregister_media_session(*id);
  voice.voice_connecting.set(false);
  voice.speaking_users.set({});
  voice.voice_net_stats.set(std::nullopt);
  stop_screen_share();
  std::vector<std::string> open;
  for (const auto& [producer, viewer] : streams.viewers.peek()) open.push_back(producer);
  for (const auto& producer : open) close_viewer(producer);
  streams.video_producers.set({});
  streams.live_streams.set({});
  end_listening();
  streams.listen_hosts.set({});
  reload_streams();
  streams.stream_producers.set({});
  // The voice server stays set so that the leave message still reaches its socket.
  if (auto channel = detail::take(voice.voice_channel)) {
    send_voice_ws(Json{{"action", "leave_voice"}, {"channel_id", *channel}});
    detail::play_notification(*this, Sound::self_leave);
  }
}

void AppStateRecord::leave_voice() const {
  end_voice_session();
  voice.release_voice_server();
  if (voice.voice_resume.peek()) voice.voice_resume.set(std::nullopt);
  voice_resume::clear();
  if (!streams.stream_resume.peek().empty()) streams.stream_resume.set({});
  if (streams.listen_resume.peek()) streams.listen_resume.set(std::nullopt);
}

std::optional<std::string> AppStateRecord::voice_user_id() const {
  const auto& joined = voice.voice_server.read();
  if (!joined) return std::nullopt;
  const auto& list = server.servers.read();
  auto entry = std::ranges::find(list, *joined, &models::ServerEntry::address);
  if (entry == list.end() || !entry->auth) return std::nullopt;
  return entry->auth->user_id;
}

bool AppStateRecord::viewing_voice_server() const {
  const auto& joined = voice.voice_server.read();
  if (!joined) return true;
  return server.active_server.read() == *joined;
}

std::optional<std::string> AppStateRecord::soundboard_address() const {
  if (auto joined = voice.voice_server.read()) return joined;
  return server.active_server.read();
}

void AppStateRecord::start_mic_test() const {
  if (voice.voice_channel.peek() || voice.mic_test_stop.peek()) return;
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [message_tx, message_rx] = rt::oneshot<std::string>();
  auto started =
      media::mic_test::spawn(voice.audio_settings.peek(), std::move(stop_rx), std::move(message_tx),
                             media::mic_test::MicTestHandles{
                                 std::move(settings_rx), voice.audio_processing_mirror,
                                 voice.input_volume_mirror, voice.output_volume_mirror, voice.input_level_db,
                                 voice.audio_flags_mirror, voice.mic_test_loopback});
  if (!started) {
    // Nothing runs: the test stays idle and says why, rather than showing a silent meter.
    voice.mic_test_message.set(started.error().message());
    return;
  }
  voice.mic_test_message.set(std::nullopt);
  voice.mic_test_stop.set(std::move(stop_tx));
  voice.mic_test_settings_tx.set(std::move(settings_tx));
  ui::spawn_root(watch_mic_test(self(), std::move(message_rx)));
}

void AppStateRecord::resume_voice(const std::string& address) const {
  const auto& pending = voice.voice_resume.peek();
  if (!pending || pending->address != address) return;  // another server's record stays
  auto record = *detail::take(voice.voice_resume);      // used at most once from here on
  if (voice.voice_channel.peek()) return;
  const std::uint64_t now = detail::unix_now_secs();
  const std::uint64_t age = now > record.at ? now - record.at : 0;
  if (age > kVoiceResumeLimitSecs) return;
  detail::logger().info("rejoining voice channel {} on {}", record.channel_id, address);
  voice.self_muted.set(record.muted);
  voice.self_deafened.set(record.deafened);
  // Resumed deafened, the earlier mute is unknown: undeafening keeps it muted.
  voice.muted_before_deafen.set(record.muted);
  state::join_voice(self(), address, record.server_name, record.channel_id, record.channel_name,
                    !record.deliberate);
  if (record.muted || record.deafened) broadcast_voice_state();
}

}  // namespace kestrune::state
