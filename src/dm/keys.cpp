/*
 * Storing or adopting a keyring changes nothing here, and reconciling a server succeeds at once
 * without contacting it.
 */
#include "dm/keys.hpp"

#include "../state.hpp"

namespace kestrune::dm {

void store_keyring(const state::AppState&, dm_crypto::Keyring, std::string) {}

void adopt_keyring(const state::AppState&, dm_crypto::Keyring, std::string) {}

rt::Task<Result<void>> reconcile_server(state::AppState, std::string) { co_return Result<void>{}; }

}  // namespace kestrune::dm
