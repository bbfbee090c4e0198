/*
 * Follows who is in voice and which streams are live, and acts on the own call when the server
 * moves or ends it. The on_any_server handlers first compare the event's address with the voice
 * server, since the call may be on a server other than the open one. The on_open_server handlers
 * update member rows and pass stream events to the functions in streams, which take state and own
 * id directly instead of an EventContext. There, video_producers and stream_producers map a peer
 * to a producer, while live_streams and stream_viewers are keyed by producer, so ending a stream
 * means clearing several maps.
 */
#include "events/voice_events.hpp"

#include <utility>

#include "engine_control/listen_along.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/stream_viewers.hpp"
#include "engine_control/streams.hpp"
#include "engine_control/voice_call.hpp"
#include "events/log.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"

namespace kestrune::events {

namespace {

using models::notify_sound::Sound;

// Empty both for an unknown member and for one who is not in a voice channel.
[[nodiscard]] std::optional<std::string> member_voice_channel(const state::AppState& s,
                                                              const std::string& user_id) {
  const auto* member = s->members.member(user_id);
  return member ? member->voice_channel_id : std::nullopt;
}

// Removes `key` when it maps to `value`.
void erase_if_maps_to(const state::Field<std::map<std::string, std::string>>& map, const std::string& key,
                      const std::string& value) {
  auto it = map.peek().find(key);
  // Guards against a late close. If the peer already maps to "v2" when the close of "v1" arrives,
  // the newer entry stays.
  if (it == map.peek().end() || it->second != value) return;
  map.write()->erase(key);
}

// The value that `key` mapped to, removed.
[[nodiscard]] std::optional<std::string> take(const state::Field<std::map<std::string, std::string>>& map,
                                              const std::string& key) {
  auto it = map.peek().find(key);
  if (it == map.peek().end()) return std::nullopt;
  // Copied first, because the erase destroys the string that the iterator refers to.
  std::string value = it->second;
  map.write()->erase(key);
  return value;
}

}  // namespace

// ---- every server ----

void on_any_server(const models::VoiceMoved& event, const std::string& address, const state::AppState& s) {
  const auto& voice_server = s->voice.voice_server.peek();
  const auto& vc = s->voice.voice_channel.peek();
  // Only a move of the call held here counts: same server, a channel joined, and a different
  // target. A repeated event for the channel already joined is ignored, so the call is not torn
  // down and rebuilt.
  if (!voice_server || *voice_server != address || !vc || *vc == event.channel_id) return;
  // Taken as a copy before the session ends, so that joining does not depend on what ending it
  // leaves in the state.
  const std::string server_name = s->voice.voice_server_name.peek();
  engine_control::end_voice_session(s);
  engine_control::join_voice(s, address, server_name, event.channel_id, event.channel_name, false);
}

void on_any_server(const models::VoiceElsewhere& event, const std::string& address,
                   const state::AppState& s) {
  const auto& voice_server = s->voice.voice_server.peek();
  // A call on another server or in another channel is left alone.
  if (!voice_server || *voice_server != address || !is_voice_channel(s, event.channel_id)) return;
  logger.info("voice: call in {} is on another device, leaving it here", event.channel_id);
  engine_control::leave_voice(s);
  s->desktop.notice.set(event.refused ? "Didn't rejoin voice: you're in it on another device."
                                      : "Your call moved to another device.");
}

// ---- the open server ----

void on_open_server(models::UserJoinedVoice event, const EventContext& ctx) {
  const auto& s = ctx.state;
  // Without a sign-in the own id is empty and differs from any user id, so everybody counts as
  // someone else.
  const bool someone_else = own_user_id(s->server.current_auth()) != event.user_id;
  const bool in_my_channel = is_voice_channel(s, event.channel_id);
  s->members.change_member(event.user_id, [&](models::OnlineUser& m) {
    // Joining also clears a lost-link mark, which belonged to the earlier connection.
    m.voice_channel_id = event.channel_id;
    m.voice_link_lost = false;
  });
  // A rejoin after a dropped connection updates the row but stays silent, so unstable links do not
  // cause repeated sounds.
  if (someone_else && in_my_channel && !event.rejoin) engine_control::play_notification(s, Sound::voice_join);
}

void on_open_server(models::UserLeftVoice event, const EventContext& ctx) {
  const auto& s = ctx.state;
  // Read before the row is reset below. When the event names no channel, the member's row is the
  // only source: with "c1" in the row and "c1" as the own voice channel, in_my_channel becomes
  // true.
  const auto left = event.channel_id ? event.channel_id : member_voice_channel(s, event.user_id);
  const bool in_my_channel = left && is_voice_channel(s, *left);
  s->members.change_member(event.user_id, [](models::OnlineUser& m) { m.voice_channel_id.reset(); });
  const bool own = own_user_id(s->server.current_auth()) == event.user_id;
  // The call is ended only if the open server also carries it and the channel left is the one the
  // user is in. The own departure never plays the leave sound.
  if (own && ctx.voice_server && in_my_channel) {
    engine_control::leave_voice(s);
    s->desktop.notice.set("Disconnected from voice by an admin");
  } else if (!own && in_my_channel) {
    engine_control::play_notification(s, Sound::voice_leave);
  }
}

void on_open_server(models::VoiceStateUpdated event, const EventContext& ctx) {
  ctx.state->members.change_member(event.user_id, [&](models::OnlineUser& m) {
    m.muted = event.muted;
    m.deafened = event.deafened;
  });
}

void on_open_server(models::VoiceChannelActivity event, const EventContext& ctx) {
  // The start time is taken from the local clock when the event is handled. An inactive channel
  // has no entry at all, so presence in the map means active.
  auto since = ctx.state->voice.voice_active_since.write();
  if (event.active)
    (*since)[event.channel_id] = rt::clock()->now();
  else
    since->erase(event.channel_id);
}

void on_open_server(models::NewProducer event, const EventContext& ctx) {
  streams::producer_started(ctx.state, own_user_id(ctx.state->server.current_auth()), std::move(event));
}

void on_open_server(models::StreamUpdated event, const EventContext& ctx) {
  streams::stream_title(ctx.state, std::move(event));
}

void on_open_server(models::NowPlayingUpdated event, const EventContext& ctx) {
  streams::now_playing(ctx.state, std::move(event));
}

void on_open_server(models::ProducerClosed event, const EventContext& ctx) {
  streams::producer_closed(ctx.state, event);
}

// When the peer was replaced by a new connection, the member stays in the channel and only the old
// connection's streams are cleared; otherwise the member leaves voice as well.
void on_open_server(models::PeerLeft event, const EventContext& ctx) {
  ctx.state->members.change_member(event.peer_id, [&](models::OnlineUser& m) {
    m.voice_link_lost = false;
    if (!event.replaced) m.voice_channel_id.reset();
  });
  streams::peer_gone(ctx.state, event.peer_id);
}

void on_open_server(models::StreamViewers event, const EventContext& ctx) {
  streams::viewers(ctx.state, own_user_id(ctx.state->server.current_auth()), std::move(event));
}

// ---- stream steps shared with the voice server in the background ----

namespace streams {

void producer_started(const state::AppState& s, const std::optional<std::string>& own_id,
                      models::NewProducer event) {
  // Video makes a stream visible: its details are stored under the producer id and the peer is
  // pointed at it before stream_started runs. The title and source name are copied, as the event
  // is still read afterwards.
  if (event.kind == "video") {
    const bool someone_else = own_id != event.peer_id;
    (*s->streams.live_streams.write())[event.producer_id] =
        models::StreamInfo{event.title, event.source_name, std::nullopt};
    (*s->streams.video_producers.write())[event.peer_id] = event.producer_id;
    engine_control::stream_started(s, event.peer_id);
    if (someone_else && is_voice_channel(s, event.channel_id))
      engine_control::play_notification(s, Sound::user_went_live);
    return;
  }
  if (event.source != "screenshare") return;  // a microphone
  // Shared sound without a picture is offered as something to listen to, and does not enter the
  // stream maps. Sound that accompanies a picture is recorded in stream_producers instead.
  if (event.audio_only) {
    engine_control::listen_host_started(
        s, event.peer_id, event.producer_id,
        models::StreamInfo{std::move(event.title), std::move(event.source_name), std::nullopt});
    return;
  }
  (*s->streams.stream_producers.write())[event.peer_id] = event.producer_id;
  engine_control::stream_audio_started(s, event.peer_id);
}

void producer_closed(const state::AppState& s, const models::ProducerClosed& event) {
  engine_control::listen_host_ended(s, event.peer_id, event.producer_id);
  {
    // Remembering has to happen while the maps still hold the stream, so it precedes the erasures
    // below. It is skipped if the peer's current video is a different producer, as when only the
    // stream's sound closes.
    const auto& video = s->streams.video_producers.peek();
    auto it = video.find(event.peer_id);
    if (it != video.end() && it->second == event.producer_id)
      engine_control::remember_stream(s, event.peer_id);
  }
  erase_if_maps_to(s->streams.video_producers, event.peer_id, event.producer_id);
  erase_if_maps_to(s->streams.stream_producers, event.peer_id, event.producer_id);
  if (s->streams.live_streams.peek().contains(event.producer_id))
    s->streams.live_streams.write()->erase(event.producer_id);
  engine_control::close_viewer(s, event.producer_id);
}

// Here the peer is known but no producer id is, so everything under the peer goes. The stream is
// remembered first, while its entries exist, and the empty producer argument names no particular
// one. The video id returned by take then leads to the live entry and the viewer; without a video
// there is neither to close.
void peer_gone(const state::AppState& s, const std::string& peer_id) {
  engine_control::remember_stream(s, peer_id);
  engine_control::listen_host_ended(s, peer_id, std::nullopt);
  const auto video = take(s->streams.video_producers, peer_id);
  (void)take(s->streams.stream_producers, peer_id);
  if (!video) return;
  if (s->streams.live_streams.peek().contains(*video)) s->streams.live_streams.write()->erase(*video);
  engine_control::close_viewer(s, *video);
}

void stream_title(const state::AppState& s, models::StreamUpdated event) {
  // at() throws for a missing key, so a title for a stream that is unknown or already closed has
  // to be turned away here.
  if (!s->streams.live_streams.peek().contains(event.producer_id)) return;
  s->streams.live_streams.write()->at(event.producer_id).title = std::move(event.title);
}

void now_playing(const state::AppState& s, models::NowPlayingUpdated event) {
  if (!s->streams.live_streams.peek().contains(event.producer_id)) return;
  s->streams.live_streams.write()->at(event.producer_id).now_playing = std::move(event.track);
}

void viewers(const state::AppState& s, const std::optional<std::string>& own_id,
             models::StreamViewers event) {
  // The sound needs an own id to recognise the own stream; the viewer list is stored either way.
  if (own_id) {
    auto maps_own_to_producer = [&](const std::map<std::string, std::string>& m) {
      auto it = m.find(*own_id);
      return it != m.end() && it->second == event.producer_id;
    };
    const bool own_stream = maps_own_to_producer(s->streams.video_producers.peek()) ||
                            maps_own_to_producer(s->streams.listen_hosts.peek());
    const auto& held = s->streams.stream_viewers.peek();
    auto it = held.find(event.producer_id);
    // Counted before the list is overwritten below. Going from 2 viewers to 3 plays the sound,
    // while 3 to 3 or 3 to 2 does not; a stream with no entry yet counts as 0.
    const std::size_t before = it == held.end() ? 0 : it->second.size();
    if (own_stream && event.viewer_ids.size() > before)
      engine_control::play_notification(s, Sound::viewer_watching);
  }
  (*s->streams.stream_viewers.write())[event.producer_id] = std::move(event.viewer_ids);
}

}  // namespace streams

}  // namespace kestrune::events
