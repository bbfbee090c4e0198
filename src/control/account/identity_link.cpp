/*
 * Adds the identity's signed login to an account that already has a saved session. Local checks
 * run first, then the server is probed and asked for a challenge, and the signed answer goes back
 * under the same token. The server list and the follow-up calls come after the server accepts, so
 * an earlier error returns without reaching them.
 */
#include "account/identity_link.hpp"

#include "account/login.hpp"
#include "account/profile.hpp"
#include "api/client.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"

namespace kestrune::account {

rt::Task<std::expected<void, std::string>> link(state::AppState state, std::string address) {
  // A copy, because it is still read after several awaits, during which the state may change.
  const std::optional<identity::Local> local = state->account.identity.peek();
  if (!local) co_return std::unexpected(std::string("Set up your Kestrune ID first."));
  const std::optional<identity::Key> key = local->data.account();
  if (!key) co_return std::unexpected(std::string("Your Kestrune ID is damaged on this device."));
  std::optional<std::string> token;
  for (const auto& entry : state->server.servers.peek()) {
    if (entry.address != address) continue;
    if (entry.auth) token = entry.auth->token;
    break;
  }
  if (!token) co_return std::unexpected(std::string("Log in to that server first."));

  const api::Api api{address, token};
  auto probe = co_await api.health();
  if (!probe) co_return std::unexpected(probe.error().message());
  auto challenge = co_await api.key_challenge();
  if (!challenge) co_return std::unexpected(challenge.error().message());
  // A server with no known id passes; a known id that differs ends the attempt before anything is
  // signed.
  if (auto known = expected_server_id(local->data, address); known && *known != challenge->server_id)
    co_return std::unexpected(
        std::string("That server's id changed since you last used your Kestrune ID there."));

  const std::string fingerprint = tls::presented_fingerprint(address);
  const std::string signature =
      key->sign(identity::Purpose::Link, challenge->server_id, fingerprint, challenge->challenge);
  auto linked = co_await api.link_identity(key->public_key_hex(), challenge->challenge, fingerprint,
                                           signature, local->data.recovery_key);
  if (!linked) co_return std::unexpected(linked.error().message());

  // Searched again by address, since the list may have changed during the awaits; if the entry is
  // gone, nothing is marked.
  state->server.servers.update([&](std::vector<models::ServerEntry>& servers) {
    for (auto& entry : servers) {
      if (entry.address == address) {
        entry.identity = true;
        break;
      }
    }
  });
  record_server(state, address, challenge->server_id);
  seed_profile(state);
  co_return std::expected<void, std::string>{};
}

}  // namespace kestrune::account
