#pragma once
// The DM key record each server keeps for this user (public key and keyring
// backup), kept in step with this device's keyring: storing a keyring,
// publishing it, and reconciling what a server holds.

#include <optional>
#include <string>

#include "dm_crypto/keyring.hpp"
#include "error.hpp"
#include "rt/task.hpp"

namespace kestrune::state {
struct AppState;
}

namespace kestrune::dm {

// Makes the keyring this device's: DM state, "dms.json" and the identity's vault.
void store_keyring(const state::AppState& state, dm_crypto::Keyring keyring, std::string backup);

// store_keyring, then one root task that reconciles every known server in turn.
void adopt_keyring(const state::AppState& state, dm_crypto::Keyring keyring, std::string backup);

[[nodiscard]] rt::Task<Result<void>> reconcile_server(state::AppState state, std::string address);

}  // namespace kestrune::dm
