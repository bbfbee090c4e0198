#pragma once
// Going live: the picker's choices become one share on its own
// "screenshare-send" thread, registered under a fresh session id so the
// server's replies reach it; a UI task (`start_share`) applies the share's
// events to the state until it ends, and the state keeps its stop signal.
//
//   if (go_live(state, choices, channel_id)) close_picker();

#include <functional>
#include <string>

#include "base/error.hpp"
#include "base/scoped_override.hpp"
#include "components/screenshare/picker_values.hpp"
#include "rt/channel.hpp"
#include "rt/task.hpp"
#include "screenshare/send_session.hpp"
#include "state/handle.hpp"

namespace kestrune::components::screenshare {

namespace send = ::kestrune::screenshare::send;

// What starts the share's thread (send::spawn_screenshare_send unless
// replaced). Installing one returns the previous; an empty function restores
// the default.
using ShareStarter = std::function<Result<void>(send::SendInputs)>;
ShareStarter install_share_starter(ShareStarter starter);
// Installs a starter for as long as it lives (tests).
using ShareStarterOverride = base::ScopedOverride<ShareStarter, &install_share_starter>;

// Starts the share or listen party. When its thread cannot start, nothing
// is left registered, the notice says why and the error is returned.
Result<void> go_live(const state::AppState& state, const PickerChoices& choices,
                     const std::string& channel_id);

// Applies the events of the share `session_id` until it ends. A queue that
// closes without `Ended` (a thread that failed early) ends it the same way.
[[nodiscard]] rt::Task<void> start_share(state::AppState state, std::string session_id,
                                         rt::Receiver<send::SendEvent> events);

}  // namespace kestrune::components::screenshare
