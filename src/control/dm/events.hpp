#pragma once
// What the events of a server's DM socket do to the DM state: new, edited
// and deleted messages, typing and read marks, reaction sets, key, name and
// avatar changes, deleted users. Nothing here reports an error; the only
// outward effects are the notification sound, withdrawn notifications, one
// read mark, one key fetch and saving "dms.json" for a first-seen key.
//
//   dm::handle_event(state, address, std::move(event));      // the link, per frame
//   dm::apply_new_message(state, address, envelope, false);   // the send path, with its answer
//
// Sender authentication: a message, an edit or a reaction set whose peer-side
// key is not a key held for that route's peer is dropped and logged; an edit
// or a delete touches only a message of the same server (an edit also of the
// same conversation and sender).

#include <string>

#include "models/dm_envelope.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

inline constexpr auto kTypingMark = std::chrono::seconds(6);

void handle_event(const state::AppState& state, const std::string& address, models::DmEvent event);

// Updates the conversation entry and the typing mark, then stores the
// decrypted message in its loaded history; a live message of the peer is
// marked read at once when its conversation is on screen and the window has
// the focus, else marked unread and announced.
void apply_new_message(const state::AppState& state, const std::string& address, models::DmEnvelope envelope,
                       bool notify);

}  // namespace kestrune::dm
