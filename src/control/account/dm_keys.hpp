#pragma once
// The identity carries the DM keys too: the vault's keyring is taken into
// this device's keyring, and the backup a server keeps beside the published
// DM key is sealed under the vault key so other devices of the identity can
// open it. All three fail silently: no identity, a damaged key or a backup
// that does not open simply gives nothing.

#include <optional>
#include <string>
#include <string_view>

#include "dm_crypto/keyring.hpp"
#include "identity/local.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

[[nodiscard]] std::optional<std::string> dm_backup_for(const std::optional<identity::Local>& identity,
                                                       const dm_crypto::Keyring& keyring);

[[nodiscard]] std::optional<dm_crypto::Keyring> open_dm_backup(const std::optional<identity::Local>& identity,
                                                               std::string_view backup);

void adopt_vault_dm_keys(const state::AppState& state);

}  // namespace kestrune::account
