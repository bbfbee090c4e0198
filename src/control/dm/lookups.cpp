/*
 * Thin lookups over the shared state, in which a missing sign-in or peer becomes an empty answer
 * that the caller has to test before it sends or opens anything.
 */
#include "dm/lookups.hpp"

#include <algorithm>

#include "account/server_api.hpp"
#include "state/app_state.hpp"

namespace kestrune::dm {

std::optional<api::Api> api_for(const state::AppState& state, std::string_view address) {
  return account::api_for(state, address);
}

std::optional<std::string> my_user_id(const state::AppState& state, std::string_view address) {
  auto auth = state->server.auth_for(address);
  if (!auth) return std::nullopt;
  return std::move(auth->user_id);
}

state::DmPeer peer_of(const models::UserEntry& user) {
  return state::DmPeer{.user_id = user.id,
                       .name = user.username,
                       .public_key = user.dm_public_key,
                       .has_avatar = user.has_avatar};
}

std::vector<std::string> held_peer_keys(const state::DmState& dm, const models::DmRoute& route) {
  std::vector<std::string> keys;
  if (auto peer = dm.peer(route); peer && peer->public_key) keys.push_back(*peer->public_key);
  const auto& pins = dm.local.peek().pins;
  // With key A published and pinned the list is [A]; with B published and A pinned it is [B, A],
  // so messages under the pinned key still pass.
  if (auto pinned = pins.find(state::pin_key(route));
      pinned != pins.end() && std::ranges::find(keys, pinned->second) == keys.end())
    keys.push_back(pinned->second);
  return keys;
}

}  // namespace kestrune::dm
