// The voice call: the pending join, the start of the session thread and the
// task that applies the session's events, mute and deafen, leaving, and the
// rejoin after an unexpected end.

#include "engine_control/voice_call.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "api/install_id.hpp"
#include "base/log.hpp"
#include "base/outside_name.hpp"
#include "base/overloaded.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/engines.hpp"
#include "engine_control/listen_along.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/own_share.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/streams.hpp"
#include "state/app_state.hpp"
#include "state/internal.hpp"
#include "ui/tasks.hpp"

namespace kestrune::engine_control {

using state::AppState;
using state::AppStateRecord;
namespace detail = state::detail;

namespace {

using namespace std::chrono_literals;
using Sound = models::notify_sound::Sound;

const base::log::Logger voice_log("voice");

// A session that ended sooner than this after its join is not rejoined.
constexpr auto kRejoinAfter = 15s;
constexpr auto kRejoinDelay = 2s;
// The oldest record resume_voice still uses: at an age of 600 s the call is rejoined, at 601 s the
// record is dropped.
constexpr std::uint64_t kVoiceResumeLimitSecs = 600;

// Muting or deafening plays "mute_deafen", the reverse "unmute_undeafen".
Sound toggle_sound(bool was_on) { return was_on ? Sound::unmute_undeafen : Sound::mute_deafen; }

// What hangs off a call ends with it: the own share, the viewers, listening
// along, and the streams and producers the call reported.
void end_call_media(const AppState& state) {
  const auto& s = *state;
  stop_screen_share(state);
  // The ids are copied out first, so that closing a viewer may change the map without breaking a
  // loop over it.
  std::vector<std::string> open;
  for (const auto& [producer, viewer] : s.streams.viewers.peek()) open.push_back(producer);
  for (const auto& producer : open) close_viewer(state, producer);
  s.streams.video_producers.set({});
  s.streams.live_streams.set({});
  end_listening(state);
  s.streams.listen_hosts.set({});
  reload_streams(state);
  s.streams.stream_producers.set({});
}

void start_session(const AppState& state, voice::SessionInputs inputs) {
  // A starter set in the engines takes over the whole start; without one the session is spawned on
  // the engines' own voice sessions.
  Engines& own = engines(state);
  if (const SessionStarter& starter = own.starters.voice)
    starter(std::move(inputs));
  else
    voice::spawn_voice_session(own.sessions.voice, std::move(inputs));
}

// Connected, with an outgoing socket, and answered since the last wake.
bool connection_usable(const AppStateRecord& s, const std::string& address) {
  // The status alone is not enough: an address still listed in awaiting_wake_answer reads
  // Connected here and is refused all the same, which makes join_voice queue the call.
  const auto& statuses = s.server.conn_statuses.peek();
  auto status = statuses.find(address);
  if (status == statuses.end() || status->second != state::ConnStatus::Connected) return false;
  if (!s.server.ws_tx_by_server.peek().contains(address)) return false;
  return !s.server.awaiting_wake_answer.peek().contains(address);
}

// Looser than connection_usable, as it looks at the status only. The stricter check follows in
// join_voice, which queues the call again if it fails.
bool server_connected(const AppStateRecord& s, const std::string& address) {
  const auto& statuses = s.server.conn_statuses.peek();
  auto status = statuses.find(address);
  return status != statuses.end() && status->second == state::ConnStatus::Connected;
}

// The state and the address are taken by value because the coroutine goes on after its caller has
// returned; references would dangle across the sleep.
rt::Task<void> rejoin_later(AppState s, std::string address) {
  co_await rt::sleep(kRejoinDelay);
  // If the server is not connected by now, the record stays in voice_resume for a later
  // resume_voice of the same address. If the user left during the delay, leave_voice has emptied
  // it and resume_voice returns at once.
  if (server_connected(*s, address)) resume_voice(s, address);
}

// The session ended by itself (the user's own leave cancels this task first).
void session_ended(const AppState& state, const std::string& session_id, rt::Instant joined,
                   const voice::voice_event::Ended& end) {
  auto& s = *state;
  const std::string& channel_id = end.channel_id;
  // Comes before the channel check, because this session is over even when the user has moved on
  // to another channel.
  unregister_media_session(state, session_id);
  if (s.voice.voice_channel.peek() != channel_id) return;  // already left or moved on: not ours to tear down
  // A join that never came up tells the user why; the session has logged it.
  if (s.voice.voice_connecting.peek() && end.error)
    s.desktop.notice.set(fmt::format(
        "Cannot join {}: {}", base::outside_name::isolated(s.voice.voice_channel_name.peek()), *end.error));
  s.voice.voice_connecting.set(false);
  std::optional<state::voice_resume::VoiceResume> record;
  // Taken before the channel and server are cleared below. `joined` is the time at which
  // join_voice started the event task, so time spent connecting counts too: an end after 14 s
  // leaves no record and no rejoin, one after 15 s does.
  if (rt::clock()->now() - joined >= kRejoinAfter) record = s.voice.voice_resume_record();
  // Sent before release_voice_server, since the message goes out through the voice server that is
  // still set.
  s.send_voice_ws(state::Json{{"action", "leave_voice"}, {"channel_id", channel_id}});
  s.voice.voice_channel.set(std::nullopt);
  s.voice.voice_session_id.set(std::nullopt);
  s.voice.release_voice_server();
  s.voice.speaking_users.set({});
  s.voice.voice_net_stats.set(std::nullopt);
  // Must run before end_call_media, which closes the viewers and empties the stream maps.
  remember_all_streams(state);
  end_call_media(state);
  play_notification(state, Sound::self_leave);
  if (!record) {
    state::voice_resume::clear();
    return;
  }
  // Kept twice: the saved copy, and the one in the state, which is where resume_voice looks.
  state::voice_resume::save(*record);
  s.voice.voice_resume.set(*record);
  // The event task that runs this returns right afterwards, so the delayed rejoin gets a task of
  // its own.
  ui::spawn_root(rejoin_later(state, record->address));
}

rt::Task<void> apply_session_events(std::string session_id, rt::Instant joined, AppState state,
                                    rt::Receiver<voice::VoiceSessionEvent> events) {
  namespace ev = voice::voice_event;
  // Suspends between events and ends in one of two ways: an Ended event, or a closed queue, which
  // makes recv return empty.
  while (auto event = co_await events.recv()) {
    const auto& s = *state;
    // A return inside a visitor leaves only that lambda, so the Ended case sets this flag for the
    // loop to act on.
    bool ended = false;
    std::visit(Overloaded{
                   [&](ev::Speaking& e) {
                     detail::logger().debug("channel_panel: applying Speaking event for {} -> {}", e.user_id,
                                            e.speaking);
                     // The set is written only when membership changes, so a repeated event with
                     // the same value leaves it untouched.
                     const bool has = s.voice.speaking_users.peek().contains(e.user_id);
                     if (e.speaking && !has) s.voice.speaking_users.write()->insert(e.user_id);
                     if (!e.speaking && has) s.voice.speaking_users.write()->erase(e.user_id);
                   },
                   [&](ev::VideoStream& e) {
                     // Both maps are filled before stream_started is called: live_streams by
                     // producer id, video_producers from the peer to its producer. A second event
                     // for the same key replaces the entry.
                     s.streams.live_streams.write()->insert_or_assign(
                         e.producer_id, models::StreamInfo{e.title, e.source_name, e.now_playing});
                     s.streams.video_producers.write()->insert_or_assign(e.peer_id, e.producer_id);
                     stream_started(state, e.peer_id);
                   },
                   [&](ev::ShareAudio& e) {
                     s.streams.stream_producers.write()->insert_or_assign(e.peer_id, e.producer_id);
                     stream_audio_started(state, e.peer_id);
                   },
                   [&](ev::ListenParty& e) {
                     listen_host_started(state, e.peer_id, e.producer_id,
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
    if (ended) co_return;
  }
  // The queue closed without an end: the thread never ran a session. The
  // state stays as it is until the user leaves.
}

}  // namespace

void join_voice(const AppState& state, std::string address, std::string server_name, std::string channel_id,
                std::string channel_name, bool resume) {
  const auto& s = *state;
  // An unconfirmed connection parks the request in voice_resume, stamped with the current time for
  // the age limit. `deliberate` carries the flag inverted and resume_voice inverts it back: a
  // fresh join has resume false, is stored as deliberate true, and is later joined with resume
  // false again.
  if (!connection_usable(s, address)) {
    voice_log.info("voice: {} isn't confirmed connected yet, queueing the join", address);
    s.voice.voice_resume.set(state::voice_resume::VoiceResume{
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
  stop_mic_test(state);
  auto& links = audio(state);
  // Each channel made here is split between the two sides. The session gets the inbox, settings
  // and stop receivers and the events sender; the opposite ends go to the media registration, the
  // audio links, the call links and the event task.
  auto [inbox_tx, inbox_rx] = rt::unbounded<state::Json>();
  const std::string session_id = api::device::new_uuid();
  auto auth = s.server.auth_for(address);
  auto [settings_tx, settings_rx] = rt::unbounded<models::AudioSettings>();
  auto [stop_tx, stop_rx] = rt::oneshot();
  auto [events_tx, events_rx] = rt::unbounded<voice::VoiceSessionEvent>();
  std::optional<state::TextSender> outgoing;
  // connection_usable has already required this entry, so the sender is normally found here.
  if (auto found = s.server.ws_tx_by_server.peek().find(address);
      found != s.server.ws_tx_by_server.peek().end())
    outgoing = found->second;
  // The audio settings go in as a snapshot, with later changes sent through `settings`; mute,
  // deafen, gains and soundboard volume go in as mirrors of the state. The channel id is copied,
  // because it is still needed below.
  start_session(state, voice::SessionInputs{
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
                           .ptt = links.ptt,
                           .gains = s.voice.user_volumes.mirror(),
                           .soundboard_volume = s.voice.soundboard_volume.mirror(),
                           .processing = links.processing,
                           .input_volume = links.input_volume,
                           .input_level = links.input_level_db,
                           .output_volume = links.output_volume,
                           .audio_system = links.system,
                       });
  register_media_session(state, session_id, std::move(inbox_tx));
  s.voice.voice_session_id.set(session_id);
  // Stays true until the Joined event, or until the session ends; an error that arrives while it
  // is true is shown as a failed join.
  s.voice.voice_connecting.set(true);
  auto& call = engines(state).call;
  call.stop = std::move(stop_tx);
  links.settings_tx = std::move(settings_tx);
  // The strings are moved from here on, so nothing below may read the parameters again.
  s.voice.voice_channel.set(std::move(channel_id));
  s.voice.voice_server.set(std::move(address));
  s.voice.voice_channel_name.set(std::move(channel_name));
  s.voice.voice_server_name.set(std::move(server_name));
  s.voice.save_voice_resume();
  play_notification(state, Sound::self_join);
  // Owned by the state's links, not by the panel: it outlives every screen,
  // and ending the session from the interface cancels it.
  call.task = rt::spawn(apply_session_events(session_id, rt::clock()->now(), state, std::move(events_rx)));
}

void toggle_mute(const AppState& state) {
  const auto& voice = state->voice;
  const bool was_muted = voice.self_muted.peek();
  // Undoing a mute while deafened leaves the user deafened: self_muted and muted_before_deafen
  // both become false, and undeafening later ends unmuted.
  voice.self_muted.set(!was_muted);
  // A mute changed while deafened is the one undeafening returns to.
  if (voice.self_deafened.peek()) voice.muted_before_deafen.set(!was_muted);
  // Reads both flags from the state, so it has to follow the changes above.
  broadcast_voice_state(state);
  voice.save_voice_resume();
  play_notification(state, toggle_sound(was_muted));
}

void toggle_deafen(const AppState& state) {
  const auto& voice = state->voice;
  const bool was_deafened = voice.self_deafened.peek();
  const bool now = !was_deafened;
  // Deafening also mutes; undeafening returns to the mute from before.
  if (now) voice.muted_before_deafen.set(voice.self_muted.peek());
  // Starting unmuted, deafening stores false and gives muted true; undeafening then reads that
  // false and unmutes. Starting muted, true is stored and the user stays muted after undeafening.
  const bool muted = now || voice.muted_before_deafen.peek();
  voice.self_deafened.set(now);
  voice.self_muted.set(muted);
  broadcast_voice_state(state);
  voice.save_voice_resume();
  play_notification(state, toggle_sound(was_deafened));
}

void broadcast_voice_state(const AppState& state) {
  // Sends both flags each time, so the message describes the full state whichever one changed.
  state->send_voice_ws(state::Json{{"action", "set_voice_state"},
                                   {"muted", state->voice.self_muted.peek()},
                                   {"deafened", state->voice.self_deafened.peek()}});
}

void end_voice_session(const AppState& state) {
  const auto& voice = state->voice;
  auto& call = engines(state).call;
  // The exchange empties the slot before the stop is sent, so a second call finds nothing to stop.
  if (auto stop = std::exchange(call.stop, std::nullopt)) stop->send(std::monostate{});
  // Cancelling the event task keeps session_ended from running for this call, which would
  // otherwise tear it down again and could schedule a rejoin.
  if (auto task = std::exchange(call.task, std::nullopt)) task->cancel();
  audio(state).settings_tx.reset();
  // The id is taken out of the state as it is read, so the session is unregistered once.
  if (auto id = detail::take(voice.voice_session_id)) unregister_media_session(state, *id);
  voice.voice_connecting.set(false);
  voice.speaking_users.set({});
  voice.voice_net_stats.set(std::nullopt);
  end_call_media(state);
  // The voice server stays set so that the leave message still reaches its socket.
  if (auto channel = detail::take(voice.voice_channel)) {
    // Reached only if a channel was still set: ending twice sends one leave message and plays one
    // sound.
    state->send_voice_ws(state::Json{{"action", "leave_voice"}, {"channel_id", *channel}});
    play_notification(state, Sound::self_leave);
  }
}

void leave_voice(const AppState& state) {
  end_voice_session(state);
  auto& s = *state;
  // Follows end_voice_session, whose leave message still needs the voice server.
  s.voice.release_voice_server();
  if (s.voice.voice_resume.peek()) s.voice.voice_resume.set(std::nullopt);
  // Clears the saved record as well as the one in the state, so neither can bring this call back.
  state::voice_resume::clear();
  if (!s.streams.stream_resume.peek().empty()) s.streams.stream_resume.set({});
  if (s.streams.listen_resume.peek()) s.streams.listen_resume.set(std::nullopt);
}

void resume_voice(const AppState& state, const std::string& address) {
  const auto& voice = state->voice;
  const auto& pending = voice.voice_resume.peek();
  if (!pending || pending->address != address) return;  // another server's record stays
  auto record = *detail::take(voice.voice_resume);      // used at most once from here on
  // Already in a call: the record has been used up by now and is dropped, not kept for later.
  if (voice.voice_channel.peek()) return;
  const std::uint64_t now = detail::unix_now_secs();
  // Guards the unsigned subtraction against a clock set back: a record from 1000 read at 990 gets
  // age 0 instead of a huge number.
  const std::uint64_t age = now > record.at ? now - record.at : 0;
  if (age > kVoiceResumeLimitSecs) return;
  detail::logger().info("rejoining voice channel {} on {}", record.channel_id, address);
  // Set before join_voice, which hands mute and deafen to the new session and copies them into the
  // record if it has to queue.
  voice.self_muted.set(record.muted);
  voice.self_deafened.set(record.deafened);
  // Resumed deafened, the earlier mute is unknown: undeafening keeps it muted.
  voice.muted_before_deafen.set(record.muted);
  // If the connection is not usable the join is queued again with a new time, so its age starts
  // over.
  join_voice(state, address, record.server_name, record.channel_id, record.channel_name, !record.deliberate);
  // Tells the server about a restored mute or deafen; with neither set, nothing is sent.
  if (record.muted || record.deafened) broadcast_voice_state(state);
}

}  // namespace kestrune::engine_control
