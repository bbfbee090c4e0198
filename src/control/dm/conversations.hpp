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
[[nodiscard]] std::optional<state::Conversation> conversation(const state::AppState& state,
                                                              std::string_view key);

// Inserts the message at its place in (at, id) order, or replaces the one with
// the same id on the same server when it is the same sealed payload again
// (keeping the reactions when the new copy carries none) or a readable edit.
// Dropped, with a warning, and false returned: a sealed payload the list
// already shows under another id or server (a replay), and other content
// under a shown id without an edit (the first content stays).
bool insert_sorted(std::vector<state::DmMsg>& list, state::DmMsg message);

// Fetched messages join the conversation's list, each by insert_sorted, so a
// server cannot rewrite a shown message by answering other content;
// `complete`: the whole history is now loaded.
void add_history(const state::AppState& state, const state::ConversationKey& key,
                 std::vector<state::DmMsg> fetched, bool complete);

// Whether the list shows a message opened from one of these sealed payloads.
[[nodiscard]] bool shows_seal(const std::vector<state::DmMsg>& list, const std::vector<std::string>& seals);

// The routes, in the given order, whose server is connected and holds this
// device's current key. Empty without a keyring.
[[nodiscard]] std::vector<models::DmRoute> usable_routes(const state::AppState& state,
                                                         const std::vector<models::DmRoute>& routes);
// The remembered server while usable, else the usable route with the latest
// activity (the last of equals); none when no route is usable.
[[nodiscard]] std::optional<models::DmRoute> pick_route(const state::AppState& state,
                                                        const state::Conversation& conversation);

}  // namespace kestrune::dm
