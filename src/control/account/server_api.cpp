/*
 * Turns a saved sign-in into a REST client: the first list entry with the address decides, so a
 * later duplicate is never tried when that one is signed out.
 */
#include "account/server_api.hpp"

#include <algorithm>
#include <string>

#include "state/app_state.hpp"

namespace kestrune::account {

std::optional<api::Api> api_for(const state::AppState& state, std::string_view address) {
  const auto& servers = state->server.servers.peek();
  auto saved = std::ranges::find(servers, address, &models::ServerEntry::address);
  if (saved == servers.end() || !saved->auth) return std::nullopt;
  return api::Api{std::string(address), saved->auth->token};
}

}  // namespace kestrune::account
