#pragma once
// Read marks of the open server's channels: the unread marks in the state,
// the desktop's notifications of the channel and the mark sent to the server.

#include <string>

#include "state/handle.hpp"

namespace kestrune::engine_control {

// Clears the channel's unread marks and closes its desktop notifications at
// once, and sends the read mark in a task of the calling scope; a failed
// mark waits in pending_reads.
void mark_channel_read(const state::AppState& state, const std::string& channel_id);
// A message of someone else in the open channel: seen (read mark 2 s after
// the last of a burst) while the window has the focus and the DM view is closed.
void note_message_in_active_channel(const state::AppState& state, const std::string& channel_id);

}  // namespace kestrune::engine_control
