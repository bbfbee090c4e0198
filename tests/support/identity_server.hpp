#pragma once
// A fake identity server on a FakeServer, HTTPS by default or plain HTTP:
// - the key login, checked the way a real server checks it (the challenge it
//   issued, its own certificate fingerprint, the Ed25519 signature over the
//   six-line statement), with registration and claiming; every key-login body
//   is recorded;
// - the vault store: GET and versioned PUT of "/api/v1/identity/vault",
//   holding one sealed copy and its version (an upload against another
//   version is a conflict), with scripted answers, statuses and a delay in
//   front;
// - the member list, and the user's own account: "PATCH /api/v1/me", the
//   avatar upload and the avatar download.
// By default the vault and the member list want a token this server issued at
// a key login; Options::plain() serves plain HTTP and takes any token, as a
// server the device signed in to in an earlier session.
//
//   IdentityServer id;                                   // HTTPS, server id "srv-1"
//   id.add_account(key.public_key_hex(), "me");
//   ... account::join(state, id.address(), ...) ... id.logins().back().body["username"]
//
//   IdentityServer store(IdentityServer::Options::plain());
//   store.hold(seal(vault), 4);
//   store.script_put({409, 409});                        // the next two uploads conflict
//   ... store.gets(), store.puts(), store.held(), store.uploads()

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/user.hpp"
#include "support/fake_server.hpp"

namespace kestrune::testing {

// The statement a key signature covers, built here independently of the
// client: `purpose` is "login" for a key sign-in, "link" for linking a
// password account to the ID.
std::string key_statement(std::string_view purpose, const std::string& server_id,
                          const std::string& fingerprint, const std::string& challenge,
                          const std::string& public_key);
// True when `signature_hex` is `public_key_hex`'s Ed25519 signature of `statement`.
bool verify_hex_signature(const std::string& statement, const std::string& signature_hex,
                          const std::string& public_key_hex);

class IdentityServer {
 public:
  struct Options {
    FakeServer::Options server;  // HTTPS with a fresh certificate by default
    std::string server_id = "srv-1";
    // The vault and the member list answer 401 unless the bearer token was
    // issued by this server's key login.
    bool check_tokens = true;

    // Plain HTTP, any token taken.
    [[nodiscard]] static Options plain();
  };
  struct Login {
    nlohmann::json body;
    bool verified = false;  // issued challenge, own fingerprint, valid signature
  };
  struct Held {
    std::string blob;
    std::int64_t version = 0;
  };

  // Over HTTPS the certificate is pinned up front, as an earlier visit would
  // have, so a failing probe reports the probe and not the first-contact
  // fallback; a plain server is marked as plain HTTP.
  IdentityServer();  // HTTPS, server id "srv-1"
  explicit IdentityServer(Options options);
  explicit IdentityServer(std::string server_id);
  IdentityServer(const IdentityServer&) = delete;
  IdentityServer& operator=(const IdentityServer&) = delete;

  // (Re)routes every endpoint to this fake, undoing replies routed on server().
  void serve();

  [[nodiscard]] FakeServer& server() { return server_; }
  [[nodiscard]] const FakeServer& server() const { return server_; }
  [[nodiscard]] std::string address() const { return server_.address(); }

  // ---- the key login ----
  // An account whose key is `public_key` (hex), signed in as `user_id`.
  void add_account(const std::string& public_key, const std::string& user_id);
  void set_server_id(std::string id);
  [[nodiscard]] std::vector<Login> logins() const;
  // The auth the server gives `user_id`.
  static nlohmann::json auth_for(const std::string& user_id);

  // ---- the vault store ----
  // The sealed copy the server keeps; none answers JSON null.
  void hold(std::optional<std::string> blob, std::int64_t version = 1);
  [[nodiscard]] std::optional<Held> held() const;
  // Answers for the next uploads, in order, before the store judges them:
  // 409 comes with the held version record (or `conflict_body` when set),
  // any other status with an empty body; the held copy stays as it is.
  void script_put(std::vector<unsigned> statuses, std::optional<std::string> conflict_body = std::nullopt);
  // Every download answered with this reply instead of the held copy.
  void script_get(Reply reply);
  // Answers of the vault endpoint come this much later.
  void delay_vault(Milliseconds delay);
  // Answers of the key login come this much later.
  void delay_login(Milliseconds delay);
  // Downloads and uploads that got past the token check.
  [[nodiscard]] std::size_t gets() const;
  [[nodiscard]] std::size_t puts() const;
  // The bodies of those uploads, in order (one that is not JSON as a string).
  [[nodiscard]] std::vector<nlohmann::json> uploads() const;

  // ---- the member list and the user's own account ----
  void set_users(std::vector<models::UserEntry> users);
  // The avatar every member's download answers; none answers 404.
  void set_avatar(std::optional<std::string> bytes);
  // The answer to a "PATCH /api/v1/me" that changes the ID name.
  void set_name_status(unsigned status);

  // ---- what arrived ----
  [[nodiscard]] std::vector<Request> requests_to(std::string_view method, std::string_view path) const;
  [[nodiscard]] std::size_t count(std::string_view method, std::string_view path) const;
  // The requests to "/api/v1/me" and its avatar, in arrival order.
  [[nodiscard]] std::vector<Request> profile_requests() const;

 private:
  Reply challenge();
  Reply key_login(const Request& request);
  bool authorised(const Request& request) const;  // under mutex_
  Reply get_vault(const Request& request);
  Reply put_vault(const Request& request);
  Reply list_users(const Request& request);
  Reply patch_me(const Request& request);
  Reply get_avatar();

  const bool check_tokens_;
  mutable std::mutex mutex_;
  std::string server_id_;
  std::uint64_t issued_ = 0;
  std::vector<std::string> open_challenges_;
  std::map<std::string, std::string> accounts_;  // public key -> user id
  std::set<std::string> tokens_;
  std::vector<Login> logins_;
  std::optional<Held> held_;
  std::deque<unsigned> put_script_;
  std::optional<std::string> conflict_body_;
  std::optional<Reply> get_reply_;
  Milliseconds delay_{0};
  Milliseconds login_delay_{0};
  std::size_t gets_ = 0;
  std::vector<nlohmann::json> uploads_;
  std::vector<models::UserEntry> users_;
  std::optional<std::string> avatar_;
  unsigned name_status_ = 200;
  // Last, so it stops before the state its handlers use goes.
  FakeServer server_;
};

}  // namespace kestrune::testing
