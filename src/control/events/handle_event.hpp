#pragma once
// Applying one push event of a server to the application state.
//
// handle_event is the only way pushed events change the state. It first keeps
// the server's activity record and handles the three events that concern the
// user's call or read marks on any server ("voice_moved", "voice_elsewhere",
// "channel_read"); an event of a server that is not open then goes to
// handle_background_event; an event of the open server is applied to the open
// view by its family's handler. It never waits: work that must wait runs as
// separate UI tasks. What is done once for a whole burst of events (sorts,
// the permission question) is left in `after` (Burst, route.hpp).

#include <string>

#include "events/after_burst.hpp"
#include "models/ws_event.hpp"
#include "state/handle.hpp"

namespace kestrune::events {

void handle_event(models::WsEvent event, const std::string& address, const state::AppState& state,
                  AfterBurst& after);

// Unread counts, notifications, the server's avatar, sign-out on ban or
// deletion and, for the voice server, its voice, stream and soundboard state.
void handle_background_event(models::WsEvent event, const std::string& address, const state::AppState& state);

}  // namespace kestrune::events
