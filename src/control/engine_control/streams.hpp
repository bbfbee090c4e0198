#pragma once
// The open server's live streams, reloaded over REST, and reopening a watched
// stream whose sharer starts again within 60 s in the same voice channel.
//
//   engine_control::remember_all_streams(state);   // before the call goes away
//   engine_control::stream_started(state, user_id);   // reopens it if remembered

#include <string>

#include "state/handle.hpp"

namespace kestrune::engine_control {

// Reloads the open server's live streams (and listen parties).
void reload_streams(const state::AppState& state);
// A member's video stream started: a remembered viewer of it reopens, after
// waiting a moment for its screen-share audio when it had one.
void stream_started(const state::AppState& state, const std::string& user_id);
void stream_audio_started(const state::AppState& state, const std::string& user_id);
// Reopens the remembered viewer of the member's stream when it is still fresh.
void resume_stream(const state::AppState& state, const std::string& user_id);
// Remembers how the member's stream was watched, to reopen it.
void remember_stream(const state::AppState& state, const std::string& user_id);
// Remembers every watched stream and the listen-along.
void remember_all_streams(const state::AppState& state);

}  // namespace kestrune::engine_control
