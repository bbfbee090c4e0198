#include "account/server_list.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "account/log.hpp"
#include "account/login.hpp"
#include "account/profile.hpp"
#include "account/vault_sync.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"
#include "ui/tasks.hpp"

namespace kestrune::account {

namespace {

using VaultServers = std::map<std::string, identity::VaultServer>;

auto find_entry(std::vector<models::ServerEntry>& servers, std::string_view address) {
  return std::ranges::find(servers, address, &models::ServerEntry::address);
}

// The saved list's side of the vault map: present servers stamped, missing
// ones tombstoned, all with the same stamp. Untouched entries stay as they are.
VaultServers noted(VaultServers vault, const std::vector<models::ServerEntry>& saved, std::int64_t now) {
  std::set<std::string, std::less<>> present;
  for (const models::ServerEntry& entry : saved) {
    present.insert(entry.address);
    identity::VaultServer& known = vault[entry.address];
    if (known.removed || known.updated == 0 || (entry.identity && !known.identity)) {
      known.removed = false;
      known.identity = known.identity || entry.identity;
      known.updated = now;
    }
  }
  for (auto& [address, known] : vault) {
    if (known.removed || present.contains(address)) continue;
    known.removed = true;
    known.updated = now;
  }
  return vault;
}

// Logs in to one of the vault's identity servers, keeps the sign-in unless
// the user signed in there by hand meanwhile, then syncs the vault with it.
rt::Task<void> login_from_vault(std::string address, state::AppState state) {
  std::optional<identity::Key> key;
  std::optional<std::string> expected;
  std::string public_key;  // whose login this is
  if (const auto& identity = state->account.identity.peek()) {
    key = identity->data.account();
    expected = expected_server_id(identity->data, address);
  }
  if (key) public_key = key->public_key_hex();
  if (!key) co_return;

  auto login = co_await signed_login(address, *key, expected, nlohmann::json::object());
  if (!login) {
    logger.warn("identity: logging into {} from the vault failed: {}", address, login.error().message);
    co_return;
  }
  // Signed out meanwhile (and perhaps another identity set up since): the
  // servers were logged out on purpose and stay so.
  const auto& now = state->account.identity.peek();
  const auto now_key = now ? now->data.account() : std::nullopt;
  if (!now_key || now_key->public_key_hex() != public_key) co_return;
  {
    auto servers = state->server.servers.write();
    const auto unsigned_in = std::ranges::find_if(
        *servers, [&](const models::ServerEntry& e) { return e.address == address && !e.auth; });
    if (unsigned_in != servers->end()) unsigned_in->auth = login->auth;
  }
  auto synced = co_await sync_vault(state, address, login->auth.token);
  if (!synced) logger.warn("identity: vault sync with {} failed: {}", address, synced.error().message());
}

}  // namespace

void note_server_list(const state::AppState& state) {
  const auto& identity = state->account.identity.peek();
  if (!identity) return;
  const std::vector<models::ServerEntry> saved = state->server.servers.peek();
  VaultServers next = noted(identity->data.servers, saved, identity::now_ms());
  // An unchanged list writes nothing, so the identity's readers stay quiet.
  if (next == identity->data.servers) return;
  {
    auto writing = state->account.identity.write();
    (*writing)->data.servers = std::move(next);
    save(**writing);
  }
  push_all(state);
}

void apply_servers(const state::AppState& state, std::optional<std::string> skip) {
  if (!state->account.identity.peek()) return;
  const VaultServers vault = state->account.identity.peek()->data.servers;

  std::vector<std::string> logins;
  {
    auto servers = state->server.servers.write();
    for (const auto& [address, known] : vault) {
      if (known.removed) continue;
      bool wants_login = false;
      const auto saved = find_entry(*servers, address);
      if (saved != servers->end()) {
        if (known.identity && !saved->identity) {
          saved->identity = true;
          wants_login = !saved->auth;
        }
      } else {
        models::ServerEntry added;
        added.address = address;
        added.identity = known.identity;
        servers->push_back(std::move(added));
        wants_login = known.identity;
      }
      if (wants_login && skip != address) logins.push_back(address);
    }
  }

  // Servers another device removed go here too, except the one open and the
  // one the user talks on: those stay, and the list's next note revives them.
  const std::optional<std::string> open = state->server.active_server.peek();
  const std::optional<std::string> voice = state->voice.voice_server.peek();
  std::vector<std::string> removed;
  {
    const auto& servers = state->server.servers.peek();
    for (const auto& [address, known] : vault) {
      if (!known.removed || open == address || voice == address) continue;
      if (std::ranges::find(servers, address, &models::ServerEntry::address) != servers.end())
        removed.push_back(address);
    }
  }
  if (!removed.empty()) {
    state->server.servers.update([&](std::vector<models::ServerEntry>& servers) {
      std::erase_if(servers, [&](const models::ServerEntry& e) {
        return std::ranges::find(removed, e.address) != removed.end();
      });
    });
    for (const std::string& address : removed) {
      tls::forget(address);
      state->server.conn_statuses.update([&](auto& statuses) { statuses.erase(address); });
    }
  }

  for (std::string& address : logins) ui::spawn_root(login_from_vault(std::move(address), state));
}

bool is_identity_server(const std::vector<models::ServerEntry>& servers, std::string_view address) {
  return std::ranges::any_of(
      servers, [&](const models::ServerEntry& e) { return e.address == address && e.identity; });
}

}  // namespace kestrune::account
