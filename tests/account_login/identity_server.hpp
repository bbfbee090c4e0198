#pragma once
// A fake identity server on a FakeServer over HTTPS: the health probe, the key
// challenge, the signed key login checked the way a real server checks it
// (the challenge it issued, its own certificate fingerprint, the Ed25519
// signature over the six-line statement), registration and claiming, the
// sealed vault copy and the member list. Every key-login body is recorded.
//
//   IdentityServer id;                       // server id "srv-1"
//   id.add_account(key.public_key_hex(), "me");
//   ... account::join(state, id.address(), ...) ...
//   id.logins().back().body["username"]

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/write.hpp"
#include "models/user.hpp"
#include "support/fake_server.hpp"
#include "tls.hpp"

namespace kestrune::testing {

// The statement a login signature covers, built here independently of the client.
inline std::string login_statement(const std::string& server_id, const std::string& fingerprint,
                                   const std::string& challenge, const std::string& public_key) {
  return "jibmarlo-feth-v1\nlogin\n" + server_id + "\n" + fingerprint + "\n" + challenge + "\n" + public_key;
}

inline bool verify_hex_signature(const std::string& statement, const std::string& signature_hex,
                                 const std::string& public_key_hex) {
  unsigned char signature[crypto_sign_BYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  std::size_t length = 0;
  if (sodium_hex2bin(signature, sizeof signature, signature_hex.data(), signature_hex.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != sizeof signature)
    return false;
  if (sodium_hex2bin(public_key, sizeof public_key, public_key_hex.data(), public_key_hex.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != sizeof public_key)
    return false;
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(statement.data()),
                                     statement.size(), public_key) == 0;
}

class IdentityServer {
 public:
  struct Login {
    nlohmann::json body;
    bool verified = false;  // issued challenge, own fingerprint, valid signature
  };

  explicit IdentityServer(std::string server_id = "srv-1") : server_id_(std::move(server_id)) {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium did not start";
    // Pinned up front, as an earlier visit would have, so a failing probe
    // reports the probe and not the first-contact fallback.
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.fingerprint()));
    serve();
  }

  // (Re)routes every endpoint to this fake, undoing scripted replies.
  void serve() {
    server_.set_health(200);
    server_.route("POST", "/api/v1/auth/challenge", [this](const Request&) { return challenge(); });
    server_.route("POST", "/api/v1/auth/key", [this](const Request& r) { return key_login(r); });
    server_.route("GET", "/api/v1/identity/vault", [this](const Request& r) { return get_vault(r); });
    server_.route("PUT", "/api/v1/identity/vault", [this](const Request& r) { return put_vault(r); });
    server_.route("GET", "/api/v1/users", [this](const Request& r) { return list_users(r); });
  }

  [[nodiscard]] FakeServer& server() { return server_; }
  [[nodiscard]] std::string address() const { return server_.address(); }

  // An account whose key is `public_key` (hex), signed in as `user_id`.
  void add_account(const std::string& public_key, const std::string& user_id) {
    std::lock_guard lock(mutex_);
    accounts_[public_key] = user_id;
  }
  void set_server_id(std::string id) {
    std::lock_guard lock(mutex_);
    server_id_ = std::move(id);
  }
  // The sealed copy the server keeps; none answers JSON null.
  void set_vault(std::optional<std::string> blob, std::int64_t version = 1) {
    std::lock_guard lock(mutex_);
    vault_ = std::move(blob);
    version_ = version;
  }
  void set_users(std::vector<models::UserEntry> users) {
    std::lock_guard lock(mutex_);
    users_ = json::to_string(users);
  }

  [[nodiscard]] std::vector<Login> logins() const {
    std::lock_guard lock(mutex_);
    return logins_;
  }
  [[nodiscard]] std::size_t count(std::string_view method, std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == method && r.path == path;
    return n;
  }

  // The auth the server gives `user_id`.
  static nlohmann::json auth_for(const std::string& user_id) {
    return {{"token", "tok-" + user_id}, {"user_id", user_id}, {"username", "name-" + user_id}, {"role", "member"}};
  }

 private:
  Reply challenge() {
    std::lock_guard lock(mutex_);
    const std::string text = "challenge-" + std::to_string(++issued_);
    open_challenges_.push_back(text);
    return Reply::json(nlohmann::json{{"challenge", text}, {"server_id", server_id_}}.dump());
  }

  Reply key_login(const Request& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return Reply::text("bad body", 400);
    const auto text = [&](const char* key) { return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string(); };
    const std::string public_key = text("public_key");
    const std::string challenge = text("challenge");

    std::lock_guard lock(mutex_);
    Login& login = logins_.emplace_back(Login{body, false});
    const auto issued = std::find(open_challenges_.begin(), open_challenges_.end(), challenge);
    if (issued == open_challenges_.end()) return Reply::status_only(401);
    open_challenges_.erase(issued);  // one use each
    if (text("fingerprint") != server_.fingerprint()) return Reply::status_only(401);
    if (!verify_hex_signature(login_statement(server_id_, text("fingerprint"), challenge, public_key),
                              text("signature"), public_key))
      return Reply::status_only(401);
    login.verified = true;

    if (body.contains("claim_code")) {
      if (text("claim_code") != "CLAIM-1") return Reply::text("That claim code doesn't match.", 400);
      accounts_[public_key] = "claimed";
    } else if (body.contains("username")) {
      if (accounts_.contains(public_key)) return Reply::status_only(409);
      accounts_[public_key] = "new-" + text("username");
    }
    const auto account = accounts_.find(public_key);
    if (account == accounts_.end()) return Reply::status_only(404);
    tokens_.insert("tok-" + account->second);
    return Reply::json(auth_for(account->second).dump());
  }

  bool authorised(const Request& request) const {
    const auto header = request.header("authorization");
    return header && header->starts_with("Bearer ") && tokens_.contains(header->substr(7));
  }

  Reply get_vault(const Request& request) {
    std::lock_guard lock(mutex_);
    if (!authorised(request)) return Reply::status_only(401);
    if (!vault_) return Reply::json("null");
    return Reply::json(nlohmann::json{{"blob", *vault_}, {"version", version_}}.dump());
  }

  Reply put_vault(const Request& request) {
    std::lock_guard lock(mutex_);
    if (!authorised(request)) return Reply::status_only(401);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("blob") || !body.contains("base_version")) return Reply::status_only(400);
    const std::int64_t base = body["base_version"].get<std::int64_t>();
    if (base != (vault_ ? version_ : 0)) return Reply::json(nlohmann::json{{"version", version_}}.dump(), 409);
    vault_ = body["blob"].get<std::string>();
    version_ = base + 1;
    return Reply::json(nlohmann::json{{"version", version_}}.dump());
  }

  Reply list_users(const Request& request) {
    std::lock_guard lock(mutex_);
    if (!authorised(request)) return Reply::status_only(401);
    return Reply::json(users_);
  }

  mutable std::mutex mutex_;
  std::string server_id_;
  std::uint64_t issued_ = 0;
  std::vector<std::string> open_challenges_;
  std::map<std::string, std::string> accounts_;  // public key -> user id
  std::set<std::string> tokens_;
  std::optional<std::string> vault_;
  std::int64_t version_ = 0;
  std::string users_ = "[]";
  std::vector<Login> logins_;
  // Last, so it stops before the state its handlers use goes.
  FakeServer server_;
};

}  // namespace kestrune::testing
