#pragma once
// DM keys to order and a chat server's key endpoints: an AppState signed in
// as "me" on one fake server that answers GET and PUT /api/v1/dm/keys/me and
// GET /api/v1/users, with keyrings of fixed secrets named by letters and
// identities that differ only in their vault key.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dm_crypto/keyring.hpp"
#include "identity/local.hpp"
#include "json/write.hpp"
#include "models/dm_records.hpp"
#include "state/state_fixture.hpp"
#include "support/fake_server.hpp"
#include "support/server_data.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

// The secret named by a letter: its lower-case letter and the letter's index repeated, 32 bytes.
inline std::string secret_hex(char name) {
  const char digit = static_cast<char>('0' + (name - 'A') % 10);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += {static_cast<char>(name - 'A' + 'a'), digit};
  return hex;
}

// The keyring of the named secrets, in order ("CA": C seals, A is older).
inline dm_crypto::Keyring keyring_of(std::string_view names) {
  nlohmann::json keys = nlohmann::json::array();
  for (char name : names) keys.push_back(secret_hex(name));
  return dm_crypto::Keyring::from_json(nlohmann::json{{"keys", keys}}.dump()).value();
}

inline std::string public_of(char name) { return keyring_of(std::string(1, name)).public_keys().front(); }

// An identity whose vault key is 32 bytes of `vault_byte` and whose vault holds `dm_keyring`.
inline identity::Local identity_with(const std::string& vault_byte,
                                     std::optional<std::string> dm_keyring = std::nullopt) {
  identity::VaultData data;
  data.account_key = std::string(64, '1');
  data.recovery_key = std::string(64, '2');
  data.dm_keyring = std::move(dm_keyring);
  std::string key;
  for (int i = 0; i < 32; ++i) key += vault_byte;
  return identity::Local(std::move(key), std::move(data));
}

class KeyServerTest : public StateTest {
 protected:
  KeyServerTest() {
    tls::reload_registry();
    tls::registry()->plain_http.insert(address());
    s->server.servers.set({entry(address(), auth("me"))});
    serve_record(std::nullopt);
    server_.route("PUT", "/api/v1/dm/keys/me", Reply::status_only(204));
    serve_users({});
  }

  [[nodiscard]] std::string address() const { return server_.address(); }

  void serve_record(const std::optional<models::DmKey>& record) {
    server_.route("GET", "/api/v1/dm/keys/me", Reply::json(record ? json::to_string(*record) : "null"));
  }
  void serve_users(const std::vector<models::UserEntry>& users) {
    server_.route("GET", "/api/v1/users", Reply::json(json::to_string(users)));
  }
  // The keyring and backup this device holds, set as "dms.json" would have given them.
  void hold(const dm_crypto::Keyring& keyring, std::optional<std::string> backup) {
    s->dm.keyring.set(keyring);
    auto local = s->dm.local.write();
    local->keyring = keyring.to_json();
    local->backup = std::move(backup);
  }
  // What the link would have fetched from the server.
  void fetched(std::optional<models::DmKey> record) {
    s->dm.server_keys.write()->insert_or_assign(address(), std::move(record));
  }
  // The bodies of every key upload, in order.
  [[nodiscard]] std::vector<nlohmann::json> uploads() const {
    std::vector<nlohmann::json> bodies;
    for (const Request& r : server_.requests())
      if (r.method == "PUT" && r.path == "/api/v1/dm/keys/me")
        bodies.push_back(nlohmann::json::parse(r.body));
    return bodies;
  }

  template <class T>
  T run(rt::Task<T> task) {
    return rt::block_on_ui(std::move(task));
  }

  [[nodiscard]] bool identity_file_exists() const {
    return std::filesystem::exists(dir_.path() / "identity.json");
  }

  FakeServer server_{FakeServer::Options::plain()};
};

inline nlohmann::json upload(const std::string& public_key, const std::string& backup) {
  return {{"public_key", public_key}, {"backup", backup}};
}

}  // namespace kestrune::testing
