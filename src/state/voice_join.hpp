#pragma once
// Joining voice, as the rest of the program calls it.
//
//   state::join_voice(state, address, server_name, channel_id, channel_name, false);
//
// A join either waits in `voice_resume` while the server's socket is not
// confirmed up, or starts the voice session thread at once and a task on the
// UI thread that applies the session's events until it ends; an unexpected
// end of a call that lasted 15 s or more rejoins 2 s later. It never waits for
// the server.

#include <functional>
#include <optional>
#include <string>

#include "base/scoped_override.hpp"
#include "state/handle.hpp"
#include "state/values.hpp"
#include "voice/session.hpp"

namespace kestrune::state {

// Joins the voice channel; `resume` tells the voice server that an
// interrupted session continues.
void join_voice(state::AppState state, std::string address, std::string server_name, std::string channel_id,
                std::string channel_name, bool resume);

// What starts a voice session thread (voice::spawn_voice_session unless
// replaced). Installing one returns the previous; an empty function restores
// the default.
using SessionStarter = std::function<void(voice::SessionInputs)>;
SessionStarter install_session_starter(SessionStarter starter);
// Installs a starter for as long as it lives (tests).
using SessionStarterOverride = base::ScopedOverride<SessionStarter, &install_session_starter>;

}  // namespace kestrune::state
