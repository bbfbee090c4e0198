/*
 * Signs in to servers with the identity's key and keeps the vault's server list in line with the
 * result. signed_login is the common step, one challenge and one signature per call; join, reauth
 * and restore wrap it with their own rules on what a failure means. The identity in the app state
 * is shared with other flows, so what a login needs is copied out before the first wait, and
 * restore checks again after its waits that none has appeared. join and restore finish through
 * record_server, which saves the vault and starts a sync only if the entry changed.
 */
#include "account/login.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "account/dm_keys.hpp"
#include "account/log.hpp"
#include "account/profile.hpp"
#include "account/server_list.hpp"
#include "api/client.hpp"
#include "base/hex.hpp"
#include "base/unicode_text.hpp"
#include "identity/recovery.hpp"
#include "identity/sealed_vault.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"

namespace kestrune::account {

namespace {

using nlohmann::json;

constexpr const char* kAlreadyHasIdentity = "This device already has a Kestrune ID.";

// Status 0 marks a failure found on this side or before the key login, so the 404 tests in join
// and restore don't mistake it for a missing account.
api::KeyLoginError login_error(std::string message) { return api::KeyLoginError{std::move(message), 0}; }

// What a signed login needs from the identity, copied out so that nothing
// refers into the identity value across a network wait.
struct LoginKey {
  identity::Key key;
  // None when the vault has no live entry for the address; signed_login then skips its server-id
  // check.
  std::optional<std::string> expected_server_id;
  std::string recovery_key;
};

// None covers both a missing identity and one whose account key can't be derived. join tests for
// the missing identity first to give each case its own message.
std::optional<LoginKey> login_key(const std::optional<identity::Local>& identity,
                                  const std::string& address) {
  if (!identity) return std::nullopt;
  auto key = identity->data.account();
  if (!key) return std::nullopt;
  return LoginKey{std::move(*key), expected_server_id(identity->data, address), identity->data.recovery_key};
}

}  // namespace

std::optional<std::string> expected_server_id(const identity::VaultData& vault, const std::string& address) {
  const auto found = vault.servers.find(address);
  // A removed entry counts as unknown. That is what makes the advice in signed_login work: after
  // removing a rebuilt server and adding it again, its new id is accepted.
  if (found == vault.servers.end() || found->second.removed) return std::nullopt;
  return found->second.server_id;
}

// Each call fetches its own challenge, so a second attempt has to go through the whole function
// again. Key, address and extra are taken by value because they are used after network waits.
rt::Task<std::expected<SignedLogin, api::KeyLoginError>> signed_login(
    std::string address, identity::Key key, std::optional<std::string> expected_server_id,
    std::optional<nlohmann::json> extra) {
  const api::Api api = api::Api::create(address);
  // The probe also settles the address's trust, which the fingerprint below relies on.
  auto probe = co_await api.health();
  // Without a successful probe there is no fingerprint to rely on, so the login stops here.
  if (!probe)
    co_return std::unexpected(
        login_error(fmt::format("Can't reach {}: {}", address, probe.error().message())));

  auto challenge = co_await api.key_challenge();
  if (!challenge) co_return std::unexpected(login_error(challenge.error().message()));

  // A rebuilt server (or another one at the address) is never sent a signature.
  if (expected_server_id && *expected_server_id != challenge->server_id) {
    // With "s1" in the vault and "s2" in the challenge the login ends here, before anything is
    // signed. The error has status 0, so join doesn't go on to register with the other server
    // either.
    co_return std::unexpected(
        login_error(fmt::format("{} isn't the server your Kestrune ID knows at that address (its server id "
                                "changed), so it wasn't sent a "
                                "login. If the owner rebuilt it, remove it from your list and add it again.",
                                address)));
  }

  // Read once and used twice: the fingerprint in the body must be the one inside the signature, or
  // the two would not match.
  const std::string fingerprint = tls::presented_fingerprint(address);
  json login = json::object();
  login["public_key"] = key.public_key_hex();
  login["challenge"] = challenge->challenge;
  login["fingerprint"] = fingerprint;
  login["signature"] =
      key.sign(identity::Purpose::Login, challenge->server_id, fingerprint, challenge->challenge);
  KESTRUNE_CO_TRY(auto auth, co_await api.key_login(std::move(login), std::move(extra)));
  // The server id is moved out only now, after the signature has used it.
  SignedLogin result{std::move(auth), std::move(challenge->server_id)};
  co_return result;
}

// Tries a plain login first and registers only if the server doesn't know the key and a username
// was given. With a claim code the single attempt carries the claim and no registration follows.
rt::Task<std::expected<models::AuthResponse, api::KeyLoginError>> join(
    state::AppState state, std::string address, std::optional<std::string> username,
    std::optional<std::string> invite_code, std::optional<std::string> claim_code) {
  if (!state->account.identity.peek())
    co_return std::unexpected(login_error("Set up your Kestrune ID first."));
  auto from_identity = login_key(state->account.identity.peek(), address);
  if (!from_identity) co_return std::unexpected(login_error("Your Kestrune ID is damaged on this device."));
  // A copy of its own, so the identity may be changed or replaced by another flow while the
  // requests run.
  const LoginKey login = std::move(*from_identity);

  std::optional<json> claim;
  // Stays none for an ordinary login, which then sends just the signed members.
  if (claim_code) {
    claim = json::object();
    (*claim)["claim_code"] = *claim_code;
    (*claim)["recovery_key"] = login.recovery_key;
  }
  auto outcome = co_await signed_login(address, login.key, login.expected_server_id, std::move(claim));
  bool registered = false;
  // 404 from the key login: the server has no account for this key yet.
  if (!claim_code && !outcome && outcome.error().status == 404 && username) {
    json extra = json::object();
    // Only the ends are trimmed; whether the name is acceptable is left to the server, whose error
    // is returned as it is.
    extra["username"] = std::string(base::unicode::trim(*username));
    // The member is always present in a registration, as null when there is no invite code.
    extra["invite_code"] = invite_code ? json(*invite_code) : json(nullptr);
    extra["recovery_key"] = login.recovery_key;
    outcome = co_await signed_login(address, login.key, login.expected_server_id, std::move(extra));
    // Set even if the second attempt failed, which does no harm: the next statement returns on an
    // error before the flag is read.
    registered = true;
  }
  KESTRUNE_CO_TRY(SignedLogin signed_in, std::move(outcome));

  // Recorded before the profile is pushed, so the vault knows the server even if the push fails.
  record_server(state, address, signed_in.server_id);
  if (registered) {
    // A new account starts with the identity's profile.
    std::optional<ProfilePush> push;
    if (const auto& identity = state->account.identity.peek())
      push = ProfilePush::all(identity->data.profile);
    // Awaited, so join returns after the push has been tried; push_profile_to logs its failures
    // and doesn't turn the join into an error.
    if (push && !push->empty()) co_await push_profile_to(address, signed_in.auth.token, std::move(*push));
  }
  co_return std::move(signed_in.auth);
}

// Doesn't touch the vault or the server list; the caller gets the new sign-in and decides what to
// do with it.
rt::Task<std::optional<models::AuthResponse>> reauth(state::AppState state, std::string address) {
  if (!is_identity_server(state->server.servers.peek(), address)) co_return std::nullopt;
  auto from_identity = login_key(state->account.identity.peek(), address);
  if (!from_identity) co_return std::nullopt;
  const LoginKey login = std::move(*from_identity);
  // No extra members, so this can't register or claim: a server that has dropped the account
  // answers with an error, which is logged and becomes none.
  auto outcome = co_await signed_login(address, login.key, login.expected_server_id, std::nullopt);
  if (!outcome) {
    logger.warn("identity: re-login to {} failed: {}", address, outcome.error().message);
    co_return std::nullopt;
  }
  co_return std::move(outcome->auth);
}

rt::Task<std::expected<models::AuthResponse, std::string>> restore(state::AppState state, std::string address,
                                                                   std::string typed_code) {
  if (state->account.identity.peek()) co_return std::unexpected(std::string(kAlreadyHasIdentity));
  // The code yields two keys: the signing key for the login below and the vault key that opens the
  // stored copy.
  auto keys = identity::recovery_from_code(typed_code);
  if (!keys) {
    co_return std::unexpected(std::string(
        "That isn't a recovery code. It should be 30 letters and digits, like ABCDE-12345-\u2026"));
  }

  // There is no vault on this device yet, hence no server id to expect.
  auto login = co_await signed_login(address, keys->signing, std::nullopt, std::nullopt);
  if (!login) {
    if (login.error().status == 404)
      co_return std::unexpected(fmt::format("No account on {} uses that recovery code.", address));
    co_return std::unexpected(std::move(login.error().message));
  }

  // Fetching the vault needs the token of the login just made, unlike the calls inside
  // signed_login.
  const api::Api api{address, login->auth.token};
  auto copy = co_await api.get_vault();
  if (!copy) co_return std::unexpected(copy.error().message());
  // The outer result says whether the request worked, the inner one whether the server holds a
  // copy at all.
  if (!*copy) {
    co_return std::unexpected(fmt::format(
        "{} doesn't have a copy of your Kestrune ID's data. Try another server you use it on.", address));
  }
  auto data = identity::open_vault((*copy)->blob, keys->vault_key);
  if (!data)
    co_return std::unexpected(std::string("The recovery code didn't open your data on that server."));

  // An identity made or received on this device while the requests ran is
  // never written over.
  if (state->account.identity.peek()) co_return std::unexpected(std::string(kAlreadyHasIdentity));
  identity::Local local(base::hex::encode(keys->vault_key), std::move(*data));
  // Saved first, because the next line moves local into the state.
  identity::save(local);
  state->account.identity.set(std::move(local));

  // Has to follow the set above: record_server returns at once when the state holds no identity.
  record_server(state, address, login->server_id);
  adopt_vault_dm_keys(state);
  apply_servers(state, address);
  seed_profile(state);
  co_return std::move(login->auth);
}

// Marks the address as a live identity server with this id. Calling it again with the same id
// changes nothing, so it neither saves nor syncs; a removed entry is revived with a new timestamp.
void record_server(const state::AppState& state, const std::string& address, const std::string& server_id) {
  if (!state->account.identity.peek()) return;
  bool changed = false;
  {
    auto identity = state->account.identity.write();
    identity::VaultData& vault = (*identity)->data;
    const auto before = vault.servers;
    // Creates the entry if the address is new, which alone makes the map differ from the copy
    // taken above.
    identity::VaultServer& entry = vault.servers[address];
    if (!entry.identity || entry.removed || entry.server_id != server_id) {
      entry.server_id = server_id;
      entry.updated = identity::now_ms();
      entry.identity = true;
      entry.removed = false;
    }
    // Only the servers map was touched, so comparing it tells whether the vault changed.
    changed = vault.servers != before;
    // Saved while the write handle is still held, so the file gets exactly the value just written.
    if (changed) save(**identity);
  }
  // Outside the block, so the write handle is released before push_all reads the state.
  if (changed) push_all(state);
}

// Finds the member row of the signed-in user. An unreachable server, a refused list and a missing
// row all give none; the callers in profile.cpp just skip that server.
rt::Task<std::optional<models::UserEntry>> own_entry(std::string address, models::AuthResponse auth) {
  const api::Api api{address, auth.token};
  auto probe = co_await api.health();
  if (!probe) co_return std::nullopt;
  auto users = co_await api.list_users();
  if (!users) co_return std::nullopt;
  const auto own = std::ranges::find(*users, auth.user_id, &models::UserEntry::id);
  if (own == users->end()) co_return std::nullopt;
  co_return std::move(*own);
}

}  // namespace kestrune::account
