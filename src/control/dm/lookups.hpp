#pragma once
// The small lookups every part of the DM engine uses: a server's REST client
// and own user id from the saved sign-ins (read without subscribing), a
// user record as the DM state keeps it, and the keys this device accepts as
// a route's peer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "models/dm_local.hpp"
#include "models/user.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

// The server's REST client with its saved token; none when signed out or not saved.
[[nodiscard]] std::optional<api::Api> api_for(const state::AppState& state, std::string_view address);
// This user's id on that server; none when signed out or not saved.
[[nodiscard]] std::optional<std::string> my_user_id(const state::AppState& state, std::string_view address);

[[nodiscard]] state::DmPeer peer_of(const models::UserEntry& user);

// The keys that may seal as the route's peer: the key its server publishes
// for it and the key pinned when it was first seen (each once, in that
// order). Empty when neither is known: nothing is accepted from that peer.
[[nodiscard]] std::vector<std::string> held_peer_keys(const state::DmState& dm, const models::DmRoute& route);

}  // namespace kestrune::dm
