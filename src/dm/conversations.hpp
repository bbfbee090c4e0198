#pragma once
// One conversation per person: every server on which a peer publishes the
// same DM public key is one more route to the same conversation. This builds
// the sidebar's rows from the per-server DM state, keeps a conversation's
// message list in (time, id) order and picks the server a message goes
// through. Plain functions of the state, recomputed at every call; UI thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/dm_local.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

// The sidebar rows: conversations opened without messages first, then by
// latest activity. Own accounts on other servers and closed conversations
// without newer activity or an unread mark are left out. Tracked reads.
[[nodiscard]] std::vector<state::Conversation> conversations(const state::AppState& state);
// The listed row with that key.
[[nodiscard]] std::optional<state::Conversation> conversation(const state::AppState& state, std::string_view key);

// Replaces the message with the same id (keeping its reactions when the new
// copy carries none) or inserts it at its place in (at, id) order.
void insert_sorted(std::vector<state::DmMsg>& list, state::DmMsg message);

// The routes, in the given order, whose server is connected and holds this
// device's current key. Empty without a keyring.
[[nodiscard]] std::vector<models::DmRoute> usable_routes(const state::AppState& state,
                                                         const std::vector<models::DmRoute>& routes);
// The remembered server while usable, else the usable route with the latest
// activity (the last of equals); none when no route is usable.
[[nodiscard]] std::optional<models::DmRoute> pick_route(const state::AppState& state,
                                                        const state::Conversation& conversation);

}  // namespace kestrune::dm
