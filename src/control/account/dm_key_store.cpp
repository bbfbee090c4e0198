#include "account/dm_key_store.hpp"
#include "state/dm_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/dm_keys.hpp"
#include "account/profile.hpp"
#include "account/server_api.hpp"
#include "base/log.hpp"
#include "crypto/secret_text.hpp"
#include "identity/local.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::account {

namespace {

const base::log::Logger dm_log("dm");

// The public key whose holders can write to this device: the first entry's.
std::string own_key_text(const dm_crypto::Keyring& keyring) { return keyring.public_keys().front(); }

void clear_conflict(const state::AppState& state, const std::string& address) {
  if (state->dm.conflicts.peek().contains(address)) state->dm.conflicts.write()->erase(address);
}

// Puts the keyring text into the identity's vault; a changed vault is saved
// and synced. Nothing happens without an identity or when the vault already
// holds this text.
void store_in_vault(const state::AppState& state, const std::string& keyring_text) {
  if (!state->account.identity.peek()) return;
  if (state->account.identity.peek()->data.dm_keyring == keyring_text) return;
  identity::Local changed = *state->account.identity.peek();
  changed.data.dm_keyring = keyring_text;
  changed.data.dm_updated = identity::now_ms();
  state->account.identity.set(changed);
  identity::save(changed);
  account::push_all(state);
}

rt::Task<void> reconcile_all(state::AppState state, std::vector<std::string> addresses) {
  for (std::string& address : addresses) (void)co_await reconcile_server(state, std::move(address));
}

std::optional<std::string> peer_key(const state::AppState& state, const models::DmRoute& route) {
  auto peer = state->dm.peer(route);
  return peer ? peer->public_key : std::nullopt;
}

state::DmPeer peer_of(const models::UserEntry& user) {
  return state::DmPeer{.user_id = user.id,
                       .name = user.username,
                       .public_key = user.dm_public_key,
                       .has_avatar = user.has_avatar};
}

}  // namespace

Result<void> store_keyring(const state::AppState& state, dm_crypto::Keyring keyring, std::string backup) {
  std::string text = keyring.to_json();
  models::DmLocal local = state->dm.local.peek();
  local.keyring = text;
  local.backup = std::move(backup);
  if (auto saved = state::save_dm_local(local); !saved) {
    crypto::secret::wipe(text);
    crypto::secret::wipe(local.keyring);
    dm_log.warn("dm: couldn't save dms.json: {}", saved.error().message());
    return fail(fmt::format("Couldn't save your DM keys: {}", saved.error().message()));
  }
  state->dm.local.set(std::move(local));
  state->dm.keyring.set(std::move(keyring));
  // The loaded histories were opened with the old keys.
  state->dm.messages.set({});
  state->dm.history_loaded.set({});
  store_in_vault(state, text);
  crypto::secret::wipe(text);
  return {};
}

Result<void> adopt_keyring(const state::AppState& state, dm_crypto::Keyring keyring, std::string backup) {
  KESTRUNE_TRY(store_keyring(state, std::move(keyring), std::move(backup)));
  std::vector<std::string> addresses;
  for (const auto& [address, record] : state->dm.server_keys.peek()) addresses.push_back(address);
  ui::spawn_root(reconcile_all(state, std::move(addresses)));
  return {};
}

rt::Task<Result<void>> publish(state::AppState state, std::string address, std::string backup,
                               dm_crypto::Keyring keyring) {
  auto api = api_for(state, address);
  if (!api) co_return fail("Not logged in");
  const std::string own = own_key_text(keyring);
  auto put = co_await api->put_my_dm_key(own, backup);
  if (!put) {
    const std::string& error = put.error().message();
    dm_log.warn("dm: publishing key to {} failed: {}", address, error);
    state->dm.publish_errors.write()->insert_or_assign(address, error);
    co_return fail(
        fmt::format("Couldn't publish your DM key to {}: {}", state->dm.server_label(address), error));
  }
  state->dm.server_keys.write()->insert_or_assign(address, models::DmKey{own, std::move(backup)});
  clear_conflict(state, address);
  if (state->dm.publish_errors.peek().contains(address)) state->dm.publish_errors.write()->erase(address);
  co_return Result<void>{};
}

rt::Task<Result<void>> reconcile_server(state::AppState state, std::string address) {
  if (!state->dm.keyring.peek()) co_return Result<void>{};
  const std::optional<std::string> local_backup = state->dm.local.peek().backup;
  // A device publishes only together with a backup.
  if (!local_backup) co_return Result<void>{};
  const auto& server_keys = state->dm.server_keys.peek();
  auto fetched = server_keys.find(address);
  if (fetched == server_keys.end()) co_return Result<void>{};
  const std::optional<models::DmKey> record = fetched->second;
  const dm_crypto::Keyring keyring = *state->dm.keyring.peek();

  if (!record || keyring.owns(record->public_key)) {
    clear_conflict(state, address);
    // The server already holds the current key: nothing to send.
    if (record && record->public_key == own_key_text(keyring)) co_return Result<void>{};
    co_return co_await publish(state, address, *local_backup, keyring);
  }

  // Another device of this identity may have published it with a vault-key backup.
  if (auto opened = account::open_dm_backup(state->account.identity.peek(), record->backup)) {
    dm_crypto::Keyring merged = keyring;
    merged.merge(*opened);
    std::string backup =
        account::dm_backup_for(state->account.identity.peek(), merged).value_or(*local_backup);
    // Only a saved keyring is published: an unsaved one would be gone at the next start.
    if (auto stored = store_keyring(state, merged, backup); !stored) co_return stored;
    clear_conflict(state, address);
    co_return co_await publish(state, address, std::move(backup), std::move(merged));
  }

  state->dm.conflicts.write()->insert(address);
  co_return fail(fmt::format(
      "{} holds a different DM key for you — resolve it with the banner at the top of Direct Messages",
      state->dm.server_label(address)));
}

rt::Task<void> replace_server_key(state::AppState state, std::string address) {
  const auto& keyring = state->dm.keyring.peek();
  const auto& backup = state->dm.local.peek().backup;
  if (!keyring || !backup) co_return;
  // publish records a failure itself.
  (void)co_await publish(state, std::move(address), *backup, *keyring);
}

rt::Task<Result<void>> refresh_keys(state::AppState state, std::string address) {
  auto api = api_for(state, address);
  if (!api) co_return fail("Not logged in");
  auto users = co_await api->list_users();
  if (!users) co_return fail("Couldn't reload keys: " + users.error().message());
  std::vector<state::DmPeer> peers;
  peers.reserve(users->size());
  for (const models::UserEntry& user : *users) peers.push_back(peer_of(user));
  state->dm.peers.write()->insert_or_assign(address, std::move(peers));
  auto record = co_await api->get_my_dm_key();
  if (!record) co_return fail("Couldn't reload keys: " + record.error().message());
  state->dm.server_keys.write()->insert_or_assign(address, std::move(*record));
  co_return co_await reconcile_server(state, std::move(address));
}

rt::Task<Result<void>> heal_keys(state::AppState state, models::DmRoute route) {
  const std::optional<std::string> before = peer_key(state, route);
  auto refreshed = co_await refresh_keys(state, route.address);
  if (!refreshed) co_return refreshed;
  if (peer_key(state, route) == before) co_return Result<void>{};
  auto peer = state->dm.peer(route);
  co_return fail(fmt::format("{}'s encryption key changed — check the warning above, then send again",
                             peer ? peer->name : std::string("Their")));
}

std::vector<UnpublishedServer> unpublished_servers(const state::AppState& state) {
  const auto& keyring = state->dm.keyring.read();
  if (!keyring) return {};
  const std::string own = own_key_text(*keyring);
  const auto& statuses = state->dm.link_status.read();
  const auto& conflicts = state->dm.conflicts.read();
  const auto& errors = state->dm.publish_errors.read();
  std::vector<UnpublishedServer> servers;
  for (const auto& [address, record] : state->dm.server_keys.read()) {
    auto status = statuses.find(address);
    if (status == statuses.end() || status->second != state::LinkStatus::Connected) continue;
    if (conflicts.contains(address)) continue;
    if (record && record->public_key == own) continue;
    auto error = errors.find(address);
    servers.emplace_back(address,
                         error == errors.end() ? std::nullopt : std::optional<std::string>(error->second));
  }
  std::ranges::sort(servers);
  return servers;
}

std::vector<ServerBackup> server_backups(
    const std::map<std::string, std::optional<models::DmKey>>& server_keys) {
  std::vector<ServerBackup> groups;
  for (const auto& [address, record] : server_keys) {
    if (!record) continue;
    auto group = std::ranges::find(groups, record->backup, &ServerBackup::first);
    if (group == groups.end()) {
      groups.emplace_back(record->backup, std::vector<std::string>{address});
    } else {
      group->second.push_back(address);
    }
  }
  std::ranges::stable_sort(groups, std::ranges::greater{},
                           [](const ServerBackup& g) { return g.second.size(); });
  return groups;
}

}  // namespace kestrune::account
