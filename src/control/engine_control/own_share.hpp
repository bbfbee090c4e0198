#pragma once
// The user's own screen share or listen party: started on its own
// "screenshare-send" thread under a fresh session id, so the server's
// replies reach it; a UI task applies its reports to the state until it
// ends. The links keep the share's stop and that task.
//
//   if (engine_control::start_screen_share(state, config, channel_id)) close_picker();

#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "screenshare/send_session.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {

struct OwnShareLinks {
  std::optional<rt::OneshotSender<>> stop;
  std::optional<rt::JoinHandle<void>> task;
};

// The share's settings, as the picker makes them.
using ShareConfig = screenshare::send::ScreenShareConfig;

// This state's own-share links; UI thread only.
[[nodiscard]] OwnShareLinks& own_share(const state::AppState& state);

// What starts the share's thread: one of the engines' starters
// (engine_control/engines.hpp), send::spawn_screenshare_send on the engines' share
// threads when empty.
using ShareStarter = std::function<Result<void>(screenshare::send::SendInputs)>;

// Starts the share (a listen party when `config.audio_only`) in the voice
// channel `channel_id`, replacing one that runs. When its thread cannot
// start, nothing is left registered, the notice says why and the error is
// returned.
Result<void> start_screen_share(const state::AppState& state, ShareConfig config,
                                const std::string& channel_id);

// Stops the own share, if one runs, and forgets its producer.
void stop_screen_share(const state::AppState& state);

}  // namespace kestrune::engine_control
