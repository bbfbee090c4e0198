// Joining voice: the pending join, the start of the session thread and the
// task that applies the session's events; the rejoin after an unexpected end.

#include "state/voice_join.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "api/device.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/overloaded.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"
#include "ui/tasks.hpp"

namespace kestrune::state {

namespace {

using namespace std::chrono_literals;
using Sound = models::notify_sound::Sound;

const base::log::Logger voice_log("voice");

// A session that ended sooner than this after its join is not rejoined.
constexpr auto kRejoinAfter = 15s;
// Pause between the end of a session and the attempt to rejoin.
constexpr auto kRejoinDelay = 2s;

// Guards session_starter, which is replaced and copied only under this lock.
std::mutex session_starter_mutex;
SessionStarter session_starter;

// Copies the starter under the lock and calls it outside, so a slow starter blocks nobody and one
// that installs another starter does not deadlock. With none installed, the built-in voice session
// runs.
void start_session(voice::SessionInputs inputs) {
  SessionStarter starter;
  {
    std::lock_guard lock(session_starter_mutex);
    starter = session_starter;
  }
  if (starter)
    starter(std::move(inputs));
  else
    voice::spawn_voice_session(std::move(inputs));
}

// Connected, with an outgoing socket, and answered since the last wake.
bool connection_usable(const AppStateRecord& s, const std::string& address) {
  // All three conditions are needed: the status alone may still say Connected while the server has
  // yet to answer after a wake.
  const auto& statuses = s.server.conn_statuses.peek();
  auto status = statuses.find(address);
  if (status == statuses.end() || status->second != ConnStatus::Connected) return false;
  if (!s.server.ws_tx_by_server.peek().contains(address)) return false;
  return !s.server.awaiting_wake_answer.peek().contains(address);
}

// Looks at the status alone, unlike connection_usable. A rejoin that passes here still meets the
// stricter test in join_voice, which queues it again if the connection is not usable.
bool server_connected(const AppStateRecord& s, const std::string& address) {
  const auto& statuses = s.server.conn_statuses.peek();
  auto status = statuses.find(address);
  return status != statuses.end() && status->second == ConnStatus::Connected;
}

rt::Task<void> rejoin_later(AppState s, std::string address) {
  co_await rt::sleep(kRejoinDelay);
  // If the server is not connected by now, the record stays in voice_resume, where a later
  // resume_voice for this address can take it.
  if (server_connected(*s, address)) s->resume_voice(address);
}

// The session ended by itself (the user's own leave cancels this task first).
void session_ended(const AppState& state, const std::string& session_id, rt::Instant joined,
                   const voice::voice_event::Ended& end) {
  const auto& s = *state;
  const std::string& channel_id = end.channel_id;
  // Comes before the check below, because this session's inbox has to go even when the user is
  // already in another channel.
  s.voice.unregister_media_session(session_id);
  if (s.voice.voice_channel.peek() != channel_id) return;  // already left or moved on: not ours to tear down
  // A join that never came up tells the user why; the session has logged it.
  if (s.voice.voice_connecting.peek() && end.error)
    s.desktop.notice.set(fmt::format(
        "Cannot join {}: {}", base::outside_name::isolated(s.voice.voice_channel_name.peek()), *end.error));
  s.voice.voice_connecting.set(false);
  std::optional<voice_resume::VoiceResume> record;
  // Taken now because the record describes the current call, whose fields are cleared below. A
  // session that ends 14 s after its join leaves no record, one that ends after 15 s does; this
  // keeps a join that fails at once from repeating without end.
  if (rt::clock()->now() - joined >= kRejoinAfter) record = s.voice.voice_resume_record();
  // Must precede release_voice_server, since the message travels over the voice server's socket.
  s.send_voice_ws(Json{{"action", "leave_voice"}, {"channel_id", channel_id}});
  s.voice.voice_channel.set(std::nullopt);
  s.voice.voice_session_id.set(std::nullopt);
  s.voice.release_voice_server();
  s.voice.speaking_users.set({});
  s.voice.voice_net_stats.set(std::nullopt);
  s.stop_screen_share();
  // Must run before the viewers are closed and the stream maps emptied, or there would be nothing
  // left to remember.
  s.remember_all_streams();
  // The keys are copied first because close_viewer erases from the map this loop walks.
  std::vector<std::string> open;
  for (const auto& [producer, viewer] : s.streams.viewers.peek()) open.push_back(producer);
  for (const auto& producer : open) s.close_viewer(producer);
  s.streams.video_producers.set({});
  s.streams.live_streams.set({});
  s.end_listening();
  s.streams.listen_hosts.set({});
  s.reload_streams();
  s.streams.stream_producers.set({});
  detail::play_notification(s, Sound::self_leave);
  // Without a record the stored resume is cleared too, so the ended call is not picked up later.
  if (!record) {
    voice_resume::clear();
    return;
  }
  voice_resume::save(*record);
  // resume_voice takes its record from this signal, so it has to be set before the rejoin task is
  // started.
  s.voice.voice_resume.set(*record);
  // Runs as a task of its own, since the one that called this function finishes right after the
  // end event.
  ui::spawn_root(rejoin_later(state, record->address));
}

// Applies the session's events to the state one at a time, in the order they were queued. The
// arguments are values because the task lives as long as the session.
rt::Task<void> apply_session_events(std::string session_id, rt::Instant joined, AppState state,
                                    rt::Receiver<voice::VoiceSessionEvent> events) {
  namespace ev = voice::voice_event;
  while (auto event = co_await events.recv()) {
    const auto& s = *state;
    bool ended = false;
    std::visit(Overloaded{
                   [&](ev::Speaking& e) {
                     detail::logger().debug("channel_panel: applying Speaking event for {} -> {}", e.user_id,
                                            e.speaking);
                     // Repeated reports of the same speaking state are dropped here, so the signal
                     // is written only on a real change.
                     const bool has = s.voice.speaking_users.peek().contains(e.user_id);
                     if (e.speaking && !has) s.voice.speaking_users.write()->insert(e.user_id);
                     if (!e.speaking && has) s.voice.speaking_users.write()->erase(e.user_id);
                   },
                   [&](ev::VideoStream& e) {
                     // One map is keyed by producer and the other by peer. Both are filled before
                     // stream_started, which is given only the peer. A repeated event replaces the
                     // stream's details.
                     s.streams.live_streams.write()->insert_or_assign(
                         e.producer_id, models::StreamInfo{e.title, e.source_name, e.now_playing});
                     s.streams.video_producers.write()->insert_or_assign(e.peer_id, e.producer_id);
                     s.stream_started(e.peer_id);
                   },
                   [&](ev::ShareAudio& e) {
                     s.streams.stream_producers.write()->insert_or_assign(e.peer_id, e.producer_id);
                     s.stream_audio_started(e.peer_id);
                   },
                   [&](ev::ListenParty& e) {
                     s.listen_host_started(e.peer_id, e.producer_id,
                                           models::StreamInfo{e.title, e.source_name, e.now_playing});
                   },
                   [&](ev::Stats& e) { s.voice.voice_net_stats.set(e.stats); },
                   [&](ev::Joined&) { s.voice.voice_connecting.set(false); },
                   [&](ev::Ended& e) {
                     session_ended(state, session_id, joined, e);
                     ended = true;
                   },
               },
               *event);
    // The end event is the last one applied; anything queued behind it belongs to a call already
    // torn down.
    if (ended) co_return;
  }
  // The queue closed without an end: the thread never ran a session. The
  // state stays as it is until the user leaves.
}

}  // namespace

// Returns the previous starter so that the caller can put it back; installing an empty one brings
// back the built-in session.
SessionStarter install_session_starter(SessionStarter starter) {
  std::lock_guard lock(session_starter_mutex);
  return std::exchange(session_starter, std::move(starter));
}

void join_voice(AppState state, std::string address, std::string server_name, std::string channel_id,
                std::string channel_name, bool resume) {
  const auto& s = *state;
  // On an unusable connection nothing is started. The request becomes a resume record, which
  // resume_voice later turns into a call of this function.
  if (!connection_usable(s, address)) {
    voice_log.info("voice: {} isn't confirmed connected yet, queueing the join", address);
    // `at` starts the 600 s limit that resume_voice applies. `deliberate` is the inverse of
    // `resume` and is inverted back there: a join by the user has resume false, is stored as
    // deliberate true and returns as resume false.
    s.voice.voice_resume.set(voice_resume::VoiceResume{
        .address = std::move(address),
        .channel_id = std::move(channel_id),
        .channel_name = std::move(channel_name),
        .server_name = std::move(server_name),
        .muted = s.voice.self_muted.peek(),
        .deafened = s.voice.self_deafened.peek(),
        .at = detail::unix_now_secs(),
        .deliberate = !resume,
    });
    return;
  }
  // The microphone test has to end before the session starts, as both work with the same audio
  // settings and mirrors.
  s.voice.stop_mic_test();
  // For each channel made here, one end goes to the session and the other stays with the state or
  // the event task.
  auto [inbox_tx, inbox_rx] = rt::unbounded<Json>();
  const std::string session_id = api::device::new_uuid();
  auto auth = s.server.auth_for(address);
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [events_tx, events_rx] = rt::unbounded<voice::VoiceSessionEvent>();
  std::optional<TextSender> outgoing;
  if (auto found = s.server.ws_tx_by_server.peek().find(address);
      found != s.server.ws_tx_by_server.peek().end())
    outgoing = found->second;
  // The ids are copied into the inputs because they are needed again below; without a sign-in the
  // user id is an empty string.
  start_session(voice::SessionInputs{
      .outgoing = std::move(outgoing),
      .inbox = std::move(inbox_rx),
      .stop = std::move(stop_rx),
      .events = std::move(events_tx),
      .session_id = session_id,
      .channel_id = channel_id,
      .user_id = auth ? auth->user_id : std::string(),
      .resume = resume,
      .audio = s.voice.audio_settings.peek(),
      .settings = std::move(settings_rx),
      .muted = s.voice.self_muted.mirror(),
      .deafened = s.voice.self_deafened.mirror(),
      .ptt = s.voice.audio_flags_mirror,
      .gains = s.voice.user_gains,
      .soundboard_volume = s.voice.soundboard_volume.mirror(),
      .processing = s.voice.audio_processing_mirror,
      .input_volume = s.voice.input_volume_mirror,
      .input_level = s.voice.input_level_db,
      .output_volume = s.voice.output_volume_mirror,
  });
  // Files the inbox sender under the session id, the same id session_ended uses to remove it.
  s.voice.register_media_session(session_id, std::move(inbox_tx));
  s.voice.voice_session_id.set(session_id);
  s.voice.voice_connecting.set(true);
  s.voice.voice_stop.set(std::move(stop_tx));
  s.voice.mic_test_settings_tx.set(std::move(settings_tx));
  // session_ended compares this value with the ended session's channel to tell whether the call is
  // still the current one.
  s.voice.voice_channel.set(std::move(channel_id));
  s.voice.voice_server.set(std::move(address));
  s.voice.voice_channel_name.set(std::move(channel_name));
  s.voice.voice_server_name.set(std::move(server_name));
  // Comes after the channel, server and names are set, since it takes no arguments and saves what
  // the voice state holds.
  s.voice.save_voice_resume();
  detail::play_notification(s, Sound::self_join);
  // Owned by the state, not by the panel: it outlives every screen, and
  // ending the session from the interface cancels it.
  s.voice.voice_task.set(
      rt::spawn(apply_session_events(session_id, rt::clock()->now(), state, std::move(events_rx))));
}

}  // namespace kestrune::state
