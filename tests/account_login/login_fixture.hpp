#pragma once
// An AppState (headless UI runtime, fresh configuration directory) beside a
// fake identity server, with helpers to give the device an identity.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "identity/key.hpp"
#include "identity/local.hpp"
#include "json/read.hpp"
#include "state/state_fixture.hpp"
#include "support/identity_server.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

class IdentityTest : public StateTest {
 protected:
  // A vault whose account key is `key`, with no servers.
  static identity::VaultData vault_of(const identity::Key& key) {
    identity::VaultData vault;
    vault.account_key = key.seed_hex();
    vault.recovery_key = std::string(64, 'e');
    vault.profile.username = "al";
    return vault;
  }
  static identity::Local local_of(identity::VaultData vault) {
    return identity::Local(std::string(64, 'a'), std::move(vault));
  }

  void give_identity(identity::VaultData vault) { s->account.identity.set(local_of(std::move(vault))); }
  void give_identity() { give_identity(vault_of(key_)); }

  [[nodiscard]] const identity::VaultData& vault() const { return s->account.identity.peek()->data; }

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }

  [[nodiscard]] std::filesystem::path identity_file() const { return dir_ / "identity.json"; }
  // The identity as the file holds it, or none when there is no readable file.
  [[nodiscard]] std::optional<identity::Local> saved_identity() const {
    std::ifstream in(identity_file());
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto local = json::from_str<identity::Local>(text.str());
    if (!local) return std::nullopt;
    return std::move(*local);
  }

  // The trust registry starts afresh in this test's directory before the server pins itself.
  struct FreshTrust {
    FreshTrust() { tls::reload_registry(); }
  } fresh_trust_;
  IdentityServer id_;
  identity::Key key_ = identity::Key::generate();
};

}  // namespace kestrune::testing
