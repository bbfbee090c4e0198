#pragma once
// The user's own screen share as the control layer keeps it: the share's
// stop and the task that applies its reports. The share is started by the
// go-live screen (components/screenshare/go_live.hpp); it ends here.

#include <optional>

#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::control {

struct OwnShareLinks {
  std::optional<rt::OneshotSender<>> stop;
  std::optional<rt::JoinHandle<void>> task;
};

// This state's own-share links; UI thread only.
[[nodiscard]] OwnShareLinks& own_share(const state::AppState& state);

// Stops the own share, if one runs, and forgets its producer.
void stop_screen_share(const state::AppState& state);

}  // namespace kestrune::control
