#pragma once
// The user's voice call as the rest of the program drives it: joining,
// mute and deafen, ending the session and leaving, and rejoining.
//
//   engine_control::join_voice(state, address, server_name, channel_id, channel_name, false);
//   engine_control::toggle_mute(state);
//
// A join either waits in `voice_resume` while the server's socket is not
// confirmed up, or starts the voice session thread at once and a task on the
// UI thread that applies the session's events until it ends; an unexpected
// end of a call that lasted 15 s or more rejoins 2 s later. It never waits for
// the server.

#include <functional>
#include <optional>
#include <string>

#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "voice/session.hpp"

namespace kestrune::engine_control {

// The running session's stop and the task that applies its events.
struct CallLinks {
  std::optional<rt::OneshotSender<>> stop;
  std::optional<rt::JoinHandle<void>> task;
};

// Joins the voice channel; `resume` tells the voice server that an
// interrupted session continues.
void join_voice(const state::AppState& state, std::string address, std::string server_name,
                std::string channel_id, std::string channel_name, bool resume);

// Muting or deafening tells the voice server, updates the resume record and
// plays its sound; deafening also mutes, undeafening restores the mute from before.
void toggle_mute(const state::AppState& state);
void toggle_deafen(const state::AppState& state);
void broadcast_voice_state(const state::AppState& state);

// Stops the session and everything that hangs off the call (the own share,
// viewers, listen-along) and tells the server; the voice server stays set
// for the leave message.
void end_voice_session(const state::AppState& state);
// The user's own leave: the session ends and nothing is resumed.
void leave_voice(const state::AppState& state);
// Rejoins the call remembered for `address` when it is recent enough.
void resume_voice(const state::AppState& state, const std::string& address);

// What starts a voice session thread (engine_control::Starters::voice in the
// state's engines; voice::spawn_voice_session when empty).
using SessionStarter = std::function<void(voice::SessionInputs)>;

}  // namespace kestrune::engine_control
