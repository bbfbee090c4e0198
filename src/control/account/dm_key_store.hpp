#pragma once
// The DM key record each server keeps for this user (public key and keyring
// backup), kept in step with this device's keyring: storing a keyring,
// publishing it, reconciling what a server holds, and the bookkeeping the
// key banners and the set-up screen read.
//
//   KESTRUNE_TRY(account::store_keyring(state, keyring, backup));  // "dms.json", DM state, the vault
//   co_await account::publish(state, address, backup, keyring);  // one server
//   for (auto& [address, error] : account::unpublished_servers(state)) ...
//
// Everything runs on the UI thread; the tasks hold no borrow across an await.
// The error texts are meant for the user and shown unchanged.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "dm_crypto/keyring.hpp"
#include "models/dm_local.hpp"
#include "models/dm_records.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

// Makes the keyring this device's: "dms.json" (with the backup it publishes)
// first, then the DM state; every loaded history is dropped so it is opened
// again with the new keys. On a device with an identity the keyring also goes
// into the vault, and a changed vault is saved and synced with the identity's
// servers. When "dms.json" cannot be written nothing changes (a key that is
// published or put in the vault but not saved would be lost at the next
// start): the failure is logged and returned ("Couldn't save your DM keys: {}").
[[nodiscard]] Result<void> store_keyring(const state::AppState& state, dm_crypto::Keyring keyring,
                                         std::string backup);

// store_keyring, then, once it is saved, one root task that reconciles every
// known server in turn.
[[nodiscard]] Result<void> adopt_keyring(const state::AppState& state, dm_crypto::Keyring keyring,
                                         std::string backup);

// Writes the keyring's current public key and `backup` to one server. Success
// records what the server now holds and clears its conflict and publish error;
// a failure is logged and kept in `publish_errors`. Errors: "Not logged in",
// "Couldn't publish your DM key to {label}: {error}".
[[nodiscard]] rt::Task<Result<void>> publish(state::AppState state, std::string address, std::string backup,
                                             dm_crypto::Keyring keyring);

// Compares the record last fetched from the server with the keyring: nothing
// to do, publish the current key, merge the keys of a vault-key backup this
// identity opens, or mark a conflict ("{label} holds a different DM key for
// you — ..."). Without a keyring, a local backup or a fetched record it does nothing.
[[nodiscard]] rt::Task<Result<void>> reconcile_server(state::AppState state, std::string address);

// Overwrites whatever the server holds with this device's key and local
// backup; the outcome is recorded by publish. Run as a task of its own.
[[nodiscard]] rt::Task<void> replace_server_key(state::AppState state, std::string address);

// Reloads the server's user list and own key record, then reconciles it.
[[nodiscard]] rt::Task<Result<void>> refresh_keys(state::AppState state, std::string address);

// After a server refused a message's keys: refresh_keys for the route's
// server, then success only when the peer's key there did not change (the
// caller sends again); else "{name}'s encryption key changed — ...".
[[nodiscard]] rt::Task<Result<void>> heal_keys(state::AppState state, models::DmRoute route);

// A server that lacks this device's current key, with its last publish error.
using UnpublishedServer = std::pair<std::string, std::optional<std::string>>;

// Connected servers outside `conflicts` whose record lacks the current key,
// sorted by address, then error (none first). Tracked reads: for the banner.
[[nodiscard]] std::vector<UnpublishedServer> unpublished_servers(const state::AppState& state);

// One backup blob and the servers holding it, in the map's order.
using ServerBackup = std::pair<std::string, std::vector<std::string>>;

// The distinct backups of the fetched records, the most widely held first
// (ties keep the map's order); an empty backup text is a group too.
[[nodiscard]] std::vector<ServerBackup> server_backups(
    const std::map<std::string, std::optional<models::DmKey>>& server_keys);

}  // namespace kestrune::account
