#include "account/dm_keys.hpp"

#include <sodium.h>

#include <algorithm>

#include "account/dm_key_store.hpp"
#include "account/vault_key.hpp"
#include "base/hex.hpp"
#include "base/unicode_text.hpp"
#include "crypto/secret_box.hpp"
#include "crypto/secret_text.hpp"
#include "dm_crypto/key_backup.hpp"
#include "state/app_state.hpp"

namespace kestrune::account {

namespace {

// The vault key of the identity, wiped when it goes out of scope.
std::optional<crypto::secret_box::Key> vault_key_of(const std::optional<identity::Local>& identity) {
  if (!identity) return std::nullopt;
  return identity->vault_key_bytes();
}

}  // namespace

std::optional<std::string> dm_backup_for(const std::optional<identity::Local>& identity,
                                         const dm_crypto::Keyring& keyring) {
  const VaultKey key(vault_key_of(identity));
  if (!key.get()) return std::nullopt;
  return dm_crypto::wrap_with_key(keyring, *key.get());
}

std::optional<dm_crypto::Keyring> open_dm_backup(const std::optional<identity::Local>& identity,
                                                 std::string_view backup) {
  const VaultKey key(vault_key_of(identity));
  if (!key.get()) return std::nullopt;
  auto sealed = base::hex::decode(backup);
  if (!sealed) return std::nullopt;
  // Refuses a short value and a passphrase backup (version 1, the DM engine's) by their bytes.
  auto plaintext = crypto::secret_box::open(dm_crypto::kKeyBackupVersion, *sealed, *key.get());
  if (!plaintext) return std::nullopt;
  std::optional<dm_crypto::Keyring> keyring;
  if (base::unicode::is_utf8(*plaintext)) keyring = dm_crypto::Keyring::from_json(*plaintext);
  crypto::secret::wipe(*plaintext);
  return keyring;
}

void adopt_vault_dm_keys(const state::AppState& state) {
  std::optional<dm_crypto::Keyring> vault_keys;
  {
    const auto& identity = state->account.identity.peek();
    if (!identity || !identity->data.dm_keyring) return;
    vault_keys = dm_crypto::Keyring::from_json(*identity->data.dm_keyring);
  }
  if (!vault_keys) return;

  // The vault's first key becomes the sealing key; the device's own keys it lacks follow.
  dm_crypto::Keyring candidate = *vault_keys;
  if (const auto& device = state->dm.keyring.peek()) {
    const auto vault_public = vault_keys->public_keys();
    if (std::ranges::all_of(vault_public, [&](const std::string& key) { return device->owns(key); })) return;
    candidate.merge(*device);
  }

  auto backup = dm_backup_for(state->account.identity.peek(), candidate);
  if (!backup) return;
  // A keyring that cannot be saved is not taken; store_keyring has logged why.
  (void)account::adopt_keyring(state, std::move(candidate), std::move(*backup));
}

}  // namespace kestrune::account
