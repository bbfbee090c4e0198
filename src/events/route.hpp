#pragma once
// The one door through which every text frame of a server's event websocket
// "/ws" enters the program. The socket loop calls route_text once per text
// frame, in arrival order; the router finishes the frame before it returns.
//
//   events::route_text(frame, address, state);
//
// The frame is parsed once, within the strict reader's limits, and its top
// level decides where it goes:
//   - file-transfer signalling ("event":"file_...") to the running session of
//     its "transfer_id", else to the transfers' UI side
//     (control::transfers::on_signal),
//   - device-link announcements ("event":"device_link_...") to the pending
//     sign-in requests,
//   - push events to events::handle_event (media-producer events are first copied
//     to every registered media session),
//   - forwarding-unit replies to the media session named by their "session_id".
// The engines keep the inboxes of their running sessions and take a frame
// through their own registry (transfer::SessionMap, voice::MediaSessions),
// under its own lock.
// Anything else is dropped.

#include <string>
#include <string_view>

#include "state/handle.hpp"

namespace kestrune::events {

void route_text(std::string_view text, const std::string& address, const state::AppState& state);

}  // namespace kestrune::events
