/*
 * Leaves the state alone on both list calls, and answers false for any server list and name.
 */
#include "account/server_list.hpp"

#include "state.hpp"

namespace kestrune::account {

void note_server_list(const state::AppState&) {}

void apply_servers(const state::AppState&, std::optional<std::string>) {}

bool is_identity_server(const std::vector<models::ServerEntry>&, std::string_view) { return false; }

}  // namespace kestrune::account
