#pragma once
// Signing in to a server with the identity's key instead of a password: the
// server hands out a one-time challenge, the key signs a statement naming the
// server, its certificate and the challenge, and the server answers with a
// sign-in. On top of it: joining a server with the identity (log in, register
// or claim), logging in again after a refused token refresh, restoring the
// identity from the recovery code, recording a server in the vault, and
// finding the user's own member entry.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/answers.hpp"
#include "identity/key.hpp"
#include "identity/vault_data.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::account {

struct SignedLogin {
  models::AuthResponse auth;
  std::string server_id;  // as the server reported it with its challenge
};

// Probe, challenge, server-id check, signature, POST /api/v1/auth/key.
// `extra` members are added to the request body and replace same-named ones.
[[nodiscard]] rt::Task<std::expected<SignedLogin, api::KeyLoginError>> signed_login(
    std::string address, identity::Key key, std::optional<std::string> expected_server_id,
    std::optional<nlohmann::json> extra);

// The vault's server id for the address: only from an entry that is not removed.
[[nodiscard]] std::optional<std::string> expected_server_id(const identity::VaultData& vault,
                                                            const std::string& address);

[[nodiscard]] rt::Task<std::expected<models::AuthResponse, api::KeyLoginError>> join(
    state::AppState state, std::string address, std::optional<std::string> username,
    std::optional<std::string> invite_code, std::optional<std::string> claim_code);

// A new sign-in for an identity server whose token refresh was refused; none
// when the server is no identity server or the login fails (logged).
[[nodiscard]] rt::Task<std::optional<models::AuthResponse>> reauth(state::AppState state,
                                                                   std::string address);

// The sign-in on the server, or the sentence to show.
[[nodiscard]] rt::Task<std::expected<models::AuthResponse, std::string>> restore(state::AppState state,
                                                                                 std::string address,
                                                                                 std::string typed_code);

void record_server(const state::AppState& state, const std::string& address, const std::string& server_id);

[[nodiscard]] rt::Task<std::optional<models::UserEntry>> own_entry(std::string address,
                                                                   models::AuthResponse auth);

}  // namespace kestrune::account
