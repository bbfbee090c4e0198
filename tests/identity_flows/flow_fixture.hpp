#pragma once
// A device with the identity beside several fake identity servers, for flows
// that cross the account modules: each server is the shared fake one (key
// login checked as a real server checks it, the versioned vault store, the
// member list, the account's profile writes and its avatar).
//
//   IdentityServer b("srv-b");
//   auto signed_in = sign_in(b, "me-b");          // a real key login
//   s->server.servers.set({identity_entry(b, signed_in)});
//   ... vault_uploads(b), opened(upload), b.profile_requests() ...

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/login.hpp"
#include "account_login/login_fixture.hpp"
#include "base/hex.hpp"
#include "identity/sealed_vault.hpp"
#include "state/state_fixture.hpp"

namespace kestrune::testing {

class FlowTest : public IdentityTest {
 protected:
  // The device's vault key: login_fixture's 64 "a" digits.
  static crypto::secret_box::Key device_vault_key() {
    return base::hex::decode32(std::string(64, 'a')).value();
  }

  static std::string seal(const identity::VaultData& vault,
                          const crypto::secret_box::Key& key = device_vault_key()) {
    return identity::seal_vault(vault, key).value();
  }

  // Signs in to `server` with the identity key, as an earlier session of the
  // device would have, and gives the sign-in the server answered.
  models::AuthResponse sign_in(IdentityServer& server, const std::string& user_id) {
    server.add_account(key_.public_key_hex(), user_id);
    auto login = run(account::signed_login(server.address(), key_, std::nullopt, std::nullopt));
    if (!login) {
      ADD_FAILURE() << "sign-in to " << server.address() << ": " << login.error().message;
      return {};
    }
    return login->auth;
  }

  static models::ServerEntry identity_entry(const IdentityServer& server,
                                            std::optional<models::AuthResponse> signed_in,
                                            bool asleep = false) {
    models::ServerEntry saved = entry(server.address(), std::move(signed_in), asleep);
    saved.identity = true;
    return saved;
  }

  static std::vector<Request> vault_uploads(const IdentityServer& server) {
    return server.requests_to("PUT", "/api/v1/identity/vault");
  }

  // The vault an upload carried, opened as another device of the identity would.
  static std::optional<identity::VaultData> opened(const Request& upload,
                                                   const crypto::secret_box::Key& key = device_vault_key()) {
    const auto body = nlohmann::json::parse(upload.body, nullptr, false);
    if (!body.is_object() || !body.contains("blob") || !body["blob"].is_string()) return std::nullopt;
    return identity::open_vault(body["blob"].get<std::string>(), key);
  }

  // Background identity work logs its failures and shows nothing: a flow
  // that went right logged none.
  static void expect_no_failure_logged(const LogCapture& log) {
    EXPECT_EQ(log.text().find("failed"), std::string::npos) << log.text();
  }
};

}  // namespace kestrune::testing
