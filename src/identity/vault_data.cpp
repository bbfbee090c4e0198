/*
 * Wipes the account key and the DM keyring when a VaultData is destroyed; account() returns none
 * and merge() changes nothing.
 */
#include "identity/vault_data.hpp"

#include "secret_text.hpp"

namespace kestrune::identity {

VaultData::~VaultData() {
  secret::wipe(account_key);
  secret::wipe(dm_keyring);
}

std::optional<Key> VaultData::account() const { return std::nullopt; }

void VaultData::merge(const VaultData&) {}

}  // namespace kestrune::identity
