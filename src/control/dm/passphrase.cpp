/*
 * Creates, restores and replaces the user's keyring, with the passphrase as the way back to it.
 * The three operations share one order: build the keyring, seal its backup on a worker thread,
 * store both on this device, then go to the servers. A failure before the store therefore leaves
 * the servers untouched, and a server's refusal after it does not undo the stored keys. The
 * passphrase is copied into each worker job, so the operation and the job each wipe their own
 * copy.
 */
#include "dm/passphrase.hpp"

#include <set>

#include "account/dm_key_store.hpp"
#include "crypto/secret_text.hpp"
#include "dm_crypto/passphrase_backup.hpp"
#include "state/app_state.hpp"

namespace kestrune::dm {

namespace {

// Wipes the passphrase when the operation ends, however it ends.
struct WipedText {
  std::string& text;
  ~WipedText() { crypto::secret::wipe(text); }
};

// Copies the addresses out, because the callers await between servers and the map may change in
// the meantime.
std::vector<std::string> known_servers(const state::AppState& state) {
  std::vector<std::string> addresses;
  for (const auto& [address, record] : state->dm.server_keys.peek()) addresses.push_back(address);
  return addresses;
}

constexpr std::string_view kCouldNotProtect = "Couldn't protect the key";

}  // namespace

rt::Task<std::optional<std::string>> seal_backup(dm_crypto::Keyring keyring, std::string passphrase) {
  // Named: a temporary inside a co_await is destroyed twice by g++ 12.
  auto job = [keyring = std::move(keyring), passphrase = std::move(passphrase)]() mutable {
    auto backup = dm_crypto::seal_with_passphrase(keyring, passphrase);
    // This is the job's own copy, which the caller's WipedText cannot reach.
    crypto::secret::wipe(passphrase);
    return backup;
  };
  crypto::secret::wipe(passphrase);  // what a short text's move leaves in place
  co_return co_await blocking(std::move(job));
}

rt::Task<std::vector<std::optional<dm_crypto::Keyring>>> open_backups(std::vector<std::string> backups,
                                                                      std::string passphrase) {
  auto job = [backups = std::move(backups), passphrase = std::move(passphrase)]() mutable {
    std::vector<std::optional<dm_crypto::Keyring>> opened;
    for (const std::string& backup : backups)
      opened.push_back(dm_crypto::open_with_passphrase(backup, passphrase));
    crypto::secret::wipe(passphrase);
    return opened;
  };
  crypto::secret::wipe(passphrase);
  co_return co_await blocking(std::move(job));
}

rt::Task<Result<void>> create_identity(state::AppState state, std::string passphrase) {
  const WipedText wiped{passphrase};
  dm_crypto::Keyring keyring = dm_crypto::Keyring::generate();
  auto backup = co_await seal_backup(keyring, passphrase);
  if (!backup) co_return fail(std::string(kCouldNotProtect));
  KESTRUNE_CO_TRY_VOID(account::store_keyring(state, std::move(keyring), std::move(*backup)));
  for (std::string& address : known_servers(state))
    (void)co_await account::reconcile_server(state, std::move(address));
  co_return Result<void>{};
}

rt::Task<Result<void>> unlock(state::AppState state, std::string passphrase) {
  const WipedText wiped{passphrase};
  // An entry pairs one backup text with a list of addresses, so one opened text can account for
  // several servers.
  const std::vector<account::ServerBackup> backups = account::server_backups(state->dm.server_keys.peek());
  std::vector<std::string> texts;
  for (const auto& [text, addresses] : backups)
    if (dm_crypto::looks_like_passphrase_backup(text)) texts.push_back(text);
  std::vector<std::optional<dm_crypto::Keyring>> opened;
  // Backups of another kind are refused by their bytes, without a derivation.
  if (!texts.empty()) opened = co_await open_backups(texts, passphrase);

  // Read after the derivation's wait, so the merge starts from the keyring as it is now; without
  // one, the first opened backup takes its place.
  std::optional<dm_crypto::Keyring> merged = state->dm.keyring.peek();
  std::set<std::string> opened_servers;
  bool any = false;
  // i walks the backups and t the opened results, which exist only for passphrase backups. The
  // test below must match the one that filled texts: for passphrase, other, passphrase, i = 2 goes
  // with opened[1].
  for (std::size_t i = 0, t = 0; i < backups.size(); ++i) {
    if (!dm_crypto::looks_like_passphrase_backup(backups[i].first)) continue;
    std::optional<dm_crypto::Keyring>& keyring = opened[t++];
    if (!keyring) continue;
    any = true;
    opened_servers.insert(backups[i].second.begin(), backups[i].second.end());
    if (merged)
      merged->merge(*keyring);
    else
      merged = std::move(*keyring);
  }
  // Also the answer when no server holds a passphrase backup; nothing has been stored yet.
  if (!any) co_return fail("That passphrase doesn't match");

  auto backup = co_await seal_backup(*merged, passphrase);
  if (!backup) co_return fail(std::string(kCouldNotProtect));
  KESTRUNE_CO_TRY_VOID(account::store_keyring(state, *merged, *backup));

  // A copy, since the loop awaits while it walks the map.
  const auto server_keys = state->dm.server_keys.peek();
  const std::vector<std::string> own = merged->public_keys();
  for (const auto& [address, record] : server_keys) {
    // A server's key may be replaced when it has none, when its backup just opened, or when the
    // merged keyring owns it. If the merged keys are K1 and K2, a server publishing K2 is updated,
    // while one publishing K9 with an unopened backup is left alone and marked as a conflict.
    const bool explained = !record || opened_servers.contains(address) ||
                           std::ranges::find(own, record->public_key) != own.end();
    if (explained) {
      (void)co_await account::publish(state, address, *backup, *merged);
    } else {
      state->dm.conflicts.update([&](auto& conflicts) { conflicts.insert(address); });
    }
  }
  co_return Result<void>{};
}

rt::Task<Result<void>> reset_identity(state::AppState state, std::string passphrase) {
  const WipedText wiped{passphrase};
  dm_crypto::Keyring keyring = dm_crypto::Keyring::generate();
  // The old keys are merged into the new keyring, not the reverse, so the fresh key stays current
  // and messages sealed to the old ones can still be opened.
  if (const auto& current = state->dm.keyring.peek()) keyring.merge(*current);
  auto backup = co_await seal_backup(keyring, passphrase);
  if (!backup) co_return fail(std::string(kCouldNotProtect));
  KESTRUNE_CO_TRY_VOID(account::store_keyring(state, keyring, *backup));
  for (std::string& address : known_servers(state))
    (void)co_await account::publish(state, std::move(address), *backup, keyring);
  co_return Result<void>{};
}

}  // namespace kestrune::dm
