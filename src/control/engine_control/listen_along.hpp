#pragma once
// Listening along to a host's audio-only share, and taking it up again when
// the host's stream comes back within 60 s in the same voice channel.
//
//   engine_control::toggle_listening(state, host_id);

#include <optional>
#include <string>

#include "models/stream.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {

// The running session's stop and the task that follows its end.
struct ListenLinks {
  std::optional<rt::OneshotSender<>> stop;
  rt::JoinHandle<void> task;
};

// Starts listening to the host, or stops when already listening to it.
void toggle_listening(const state::AppState& state, const std::string& host_id);
// Ends the session; a remembered listen-along stays.
void end_listening(const state::AppState& state);
// The user's own stop: nothing is taken up again.
void stop_listening(const state::AppState& state);
void listen_host_started(const state::AppState& state, const std::string& host_id,
                         const std::string& producer_id, models::StreamInfo info);
void listen_host_ended(const state::AppState& state, const std::string& host_id,
                       const std::optional<std::string>& producer_id);
void remember_listening(const state::AppState& state);
void resume_listening(const state::AppState& state, const std::string& host_id);

}  // namespace kestrune::engine_control
