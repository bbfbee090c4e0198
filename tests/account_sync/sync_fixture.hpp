#pragma once
// An AppState with an identity, and the helpers the vault sync and profile
// tests share: a fixed vault key, vaults to seal and open, saved identity
// servers, and running a task to its end.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "base/hex.hpp"
#include "identity/local.hpp"
#include "identity/sealed_vault.hpp"
#include "json/read.hpp"
#include "state/state_fixture.hpp"
#include "support/identity_server.hpp"
#include "support/watched_clock.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

inline const std::string kVaultKey = std::string(62, 'a') + "0b";
inline const std::string kOtherVaultKey(64, 'c');

inline crypto::secret_box::Key key_bytes(const std::string& hex_text) {
  return base::hex::decode32(hex_text).value();
}

// A vault with one server entry and a profile, every record stamped 100.
inline identity::VaultData sample_vault() {
  identity::VaultData vault;
  vault.account_key = std::string(64, '1');
  vault.recovery_key = std::string(64, '2');
  vault.servers["old.example"] = identity::VaultServer{std::string("srv-old"), true, false, 100};
  vault.profile.username = "ada";
  vault.profile.updated = 100;
  return vault;
}

// The user's own member row on a server: found by the sign-in's user id.
inline rt::Task<std::optional<models::UserEntry>> own_row(std::string address, models::AuthResponse auth) {
  const api::Api api{std::move(address), auth.token};
  auto call = api.list_users();
  auto users = co_await std::move(call);
  if (!users) co_return std::nullopt;
  for (auto& user : *users)
    if (user.id == auth.user_id) co_return std::move(user);
  co_return std::nullopt;
}

// The identity servers these tests sync with: plain HTTP, taking the token the
// device already holds from an earlier sign-in.
class SyncServer : public IdentityServer {
 public:
  SyncServer() : IdentityServer(Options::plain()) {}
};

class IdentityTest : public StateTest {
 protected:
  void give_identity(identity::VaultData vault, std::string vault_key = kVaultKey) {
    s->account.identity.set(identity::Local{std::move(vault_key), std::move(vault)});
  }
  [[nodiscard]] identity::VaultData vault() const { return s->account.identity.peek().value().data; }

  static std::string seal(const identity::VaultData& vault, const std::string& vault_key = kVaultKey) {
    return identity::seal_vault(vault, key_bytes(vault_key)).value();
  }
  static std::optional<identity::VaultData> open(const std::string& blob) {
    return identity::open_vault(blob, key_bytes(kVaultKey));
  }

  // An identity account signed in as "me" with a token named after the server.
  static models::ServerEntry identity_entry(const IdentityServer& server, bool asleep = false) {
    auto saved = entry(server.address(), auth("me", token_for(server)), asleep);
    saved.identity = true;
    return saved;
  }
  static std::string token_for(const IdentityServer& server) { return "tok-" + server.address(); }

  // "identity.json" as saved, when it was.
  [[nodiscard]] std::optional<identity::Local> saved_identity() const {
    if (!std::filesystem::exists(dir_.path() / "identity.json")) return std::nullopt;
    return identity::load();
  }

  template <class T>
  static T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }
  static bool wait_until(const std::function<bool()>& done) {
    return rt::run_ui_until(done, std::chrono::minutes(1));
  }

  bool registry_reloaded_ = (tls::reload_registry(), true);
};

}  // namespace kestrune::testing
