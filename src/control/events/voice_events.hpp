#pragma once
// Voice and stream events of the open server: who sits in which voice
// channel, mute states, channel activity, streams going live and ending,
// watchers; and the two events that move or end the user's own call, which
// apply to every server.

#include <optional>
#include <string>

#include "events/context.hpp"
#include "models/ws_event.hpp"

namespace kestrune::events {

void on_open_server(models::UserJoinedVoice event, const EventContext& ctx);
void on_open_server(models::UserLeftVoice event, const EventContext& ctx);
void on_open_server(models::VoiceStateUpdated event, const EventContext& ctx);
void on_open_server(models::VoiceChannelActivity event, const EventContext& ctx);
void on_open_server(models::NewProducer event, const EventContext& ctx);
void on_open_server(models::StreamUpdated event, const EventContext& ctx);
void on_open_server(models::NowPlayingUpdated event, const EventContext& ctx);
void on_open_server(models::ProducerClosed event, const EventContext& ctx);
void on_open_server(models::PeerLeft event, const EventContext& ctx);
void on_open_server(models::StreamViewers event, const EventContext& ctx);

// Every server: the server moved the call, or the call is on another device.
void on_any_server(const models::VoiceMoved& event, const std::string& address, const state::AppState& state);
void on_any_server(const models::VoiceElsewhere& event, const std::string& address,
                   const state::AppState& state);

// The stream steps that the open server and the voice server in the
// background share.
namespace streams {
// A producer went live: video becomes a live stream; screen-share audio is
// the stream's sound or, audio only, a listen-along host.
void producer_started(const state::AppState& state, const std::optional<std::string>& own_id,
                      models::NewProducer event);
void producer_closed(const state::AppState& state, const models::ProducerClosed& event);
// The peer's media connection ended: forget its streams, close its viewer.
void peer_gone(const state::AppState& state, const std::string& peer_id);
void stream_title(const state::AppState& state, models::StreamUpdated event);
void now_playing(const state::AppState& state, models::NowPlayingUpdated event);
// Stores the watcher list; plays "viewer_watching" when the own stream gained one.
void viewers(const state::AppState& state, const std::optional<std::string>& own_id,
             models::StreamViewers event);
}  // namespace streams

}  // namespace kestrune::events
