#pragma once
// The identity's vault carries the user's server list, so every device of the
// identity shows the same servers and signs in to the identity's servers by
// itself. One function per direction keeps the saved list and the vault in step.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/server_entry.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

// Saved list into the vault: present servers stamped, dropped ones tombstoned.
void note_server_list(const state::AppState& state);

// Vault into the saved list: adds the vault's servers (logging in to the
// identity ones, except `skip`), removes those another device removed.
void apply_servers(const state::AppState& state, std::optional<std::string> skip);

// True when the saved list has an entry with that address that uses the identity.
[[nodiscard]] bool is_identity_server(const std::vector<models::ServerEntry>& servers,
                                      std::string_view address);

}  // namespace kestrune::account
