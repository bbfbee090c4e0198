/*
 * Answers sign-in, vault, member list and profile requests from memory, and keeps what arrived for
 * the test to read. A client fetches a challenge, signs a statement that contains it, and
 * key_login turns a valid signature into a token, which the vault and the member list ask for when
 * check_tokens_ is set. Setters and scripts change the answers while the server runs, so handlers
 * and tests share the state under mutex_.
 */
#include "support/identity_server.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>

#include "json/write.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {

// The exact bytes that get signed: six lines joined by newlines, with none at the end. Signer and
// verifier must build them identically. A signature made for another purpose, server id,
// certificate or challenge doesn't verify.
std::string key_statement(std::string_view purpose, const std::string& server_id,
                          const std::string& fingerprint, const std::string& challenge,
                          const std::string& public_key) {
  return "jibmarlo-feth-v1\n" + std::string(purpose) + "\n" + server_id + "\n" + fingerprint + "\n" +
         challenge + "\n" + public_key;
}

bool verify_hex_signature(const std::string& statement, const std::string& signature_hex,
                          const std::string& public_key_hex) {
  unsigned char signature[crypto_sign_BYTES];
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  std::size_t length = 0;
  // Only hex of the full length passes: 128 digits here and 64 for the key. Longer input doesn't
  // fit the buffer, shorter input fails the length check, and with no end pointer a stray
  // character is an error too.
  if (sodium_hex2bin(signature, sizeof signature, signature_hex.data(), signature_hex.size(), nullptr,
                     &length, nullptr) != 0 ||
      length != sizeof signature)
    return false;
  if (sodium_hex2bin(public_key, sizeof public_key, public_key_hex.data(), public_key_hex.size(), nullptr,
                     &length, nullptr) != 0 ||
      length != sizeof public_key)
    return false;
  return crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(statement.data()),
                                     statement.size(), public_key) == 0;
}

namespace {

std::string version_record(std::int64_t version) { return nlohmann::json{{"version", version}}.dump(); }

// A string member of a JSON object, empty when absent or not a string.
std::string text_member(const nlohmann::json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

}  // namespace

IdentityServer::Options IdentityServer::Options::plain() {
  Options o;
  o.server = FakeServer::Options::plain();
  // Lets a test use the vault and the member list without logging in first.
  o.check_tokens = false;
  return o;
}

IdentityServer::IdentityServer(Options options)
    : check_tokens_(options.check_tokens),
      server_id_(std::move(options.server_id)),
      server_(std::move(options.server)) {
  // Registers the address with the client's TLS trust code before any request is made: as plain
  // HTTP, or with its certificate pinned. A false from the pin call fails the test but doesn't
  // stop construction.
  if (server_.transport() == Transport::Plain)
    tls::registry()->plain_http.insert(server_.address());
  else
    EXPECT_TRUE(tls::pin_if_unknown(server_.address(), server_.fingerprint()));
  serve();
}

IdentityServer::IdentityServer() : IdentityServer(Options{}) {}

IdentityServer::IdentityServer(std::string server_id)
    : IdentityServer([&] {
        Options o;
        o.server_id = std::move(server_id);
        return o;
      }()) {}

void IdentityServer::serve() {
  server_.set_health(200);
  server_.route("POST", "/api/v1/auth/challenge", [this](const Request&) { return challenge(); });
  server_.route("POST", "/api/v1/auth/key", [this](const Request& r) {
    // key_login locks mutex_ itself, so the lock for the delay is taken only after it returns.
    // Refused logins are delayed as well.
    Reply reply = key_login(r);
    std::lock_guard lock(mutex_);
    reply.delay = login_delay_;
    return reply;
  });
  server_.route("GET", "/api/v1/identity/vault", [this](const Request& r) { return get_vault(r); });
  server_.route("PUT", "/api/v1/identity/vault", [this](const Request& r) { return put_vault(r); });
  server_.route("GET", "/api/v1/users", [this](const Request& r) { return list_users(r); });
  server_.route("PATCH", "/api/v1/me", [this](const Request& r) { return patch_me(r); });
  server_.route("POST", "/api/v1/me/avatar", Reply::status_only(200));
  server_.route("GET", "/api/v1/users/*/avatar", [this](const Request&) { return get_avatar(); });
}

// ---- the key login ----

void IdentityServer::add_account(const std::string& public_key, const std::string& user_id) {
  std::lock_guard lock(mutex_);
  accounts_[public_key] = user_id;
}

void IdentityServer::set_server_id(std::string id) {
  std::lock_guard lock(mutex_);
  server_id_ = std::move(id);
}

std::vector<IdentityServer::Login> IdentityServer::logins() const {
  std::lock_guard lock(mutex_);
  return logins_;
}

nlohmann::json IdentityServer::auth_for(const std::string& user_id) {
  return {
      {"token", "tok-" + user_id}, {"user_id", user_id}, {"username", "name-" + user_id}, {"role", "member"}};
}

Reply IdentityServer::challenge() {
  std::lock_guard lock(mutex_);
  // The counter makes each challenge different; several can be open at once, until a login uses
  // them.
  const std::string text = "challenge-" + std::to_string(++issued_);
  open_challenges_.push_back(text);
  return Reply::json(nlohmann::json{{"challenge", text}, {"server_id", server_id_}}.dump());
}

Reply IdentityServer::key_login(const Request& request) {
  // With exceptions off, text that isn't JSON parses to a discarded value, which is no object and
  // so gets the 400 below, without a Login recorded.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Reply::text("bad body", 400);
  const std::string public_key = text_member(body, "public_key");
  const std::string challenge = text_member(body, "challenge");
  const std::string fingerprint = text_member(body, "fingerprint");

  std::lock_guard lock(mutex_);
  // Recorded before the checks, so refused attempts show up in logins() with verified false. The
  // reference holds because nothing is appended while the lock is held.
  Login& login = logins_.emplace_back(Login{body, false});
  const auto issued = std::find(open_challenges_.begin(), open_challenges_.end(), challenge);
  if (issued == open_challenges_.end()) return Reply::status_only(401);
  // Removed before the remaining checks, so an attempt that fails them has used up its challenge
  // too and the client needs a new one.
  open_challenges_.erase(issued);  // one use each
  if (fingerprint != server_.fingerprint()) return Reply::status_only(401);
  // The statement is rebuilt with the server's current id, not one taken from the request. After
  // set_server_id, a client that signed the earlier id gets 401.
  if (!verify_hex_signature(key_statement("login", server_id_, fingerprint, challenge, public_key),
                            text_member(body, "signature"), public_key))
    return Reply::status_only(401);
  // Says that the key was proven, not that a token was given: a 400, 404 or 409 below leaves it
  // true.
  login.verified = true;

  // A claim code wins over a username when both are sent. Registering "ana" with a new key stores
  // "new-ana" and gives the token "tok-new-ana"; a key that has an account already gets 409. With
  // neither member it is a plain sign-in, and a key without an account gets 404.
  if (body.contains("claim_code")) {
    if (text_member(body, "claim_code") != "CLAIM-1")
      return Reply::text("That claim code doesn't match.", 400);
    accounts_[public_key] = "claimed";
  } else if (body.contains("username")) {
    if (accounts_.contains(public_key)) return Reply::status_only(409);
    accounts_[public_key] = "new-" + text_member(body, "username");
  }
  const auto account = accounts_.find(public_key);
  if (account == accounts_.end()) return Reply::status_only(404);
  tokens_.insert("tok-" + account->second);
  return Reply::json(auth_for(account->second).dump());
}

// The caller must hold mutex_, as this reads tokens_. "Bearer " is seven characters, hence
// substr(7).
bool IdentityServer::authorised(const Request& request) const {
  if (!check_tokens_) return true;
  const auto header = request.header("authorization");
  return header && header->starts_with("Bearer ") && tokens_.contains(header->substr(7));
}

// ---- the vault store ----

void IdentityServer::hold(std::optional<std::string> blob, std::int64_t version) {
  std::lock_guard lock(mutex_);
  // No blob empties the store: a GET then answers null, and the version a PUT must name is 0.
  if (blob)
    held_ = Held{std::move(*blob), version};
  else
    held_.reset();
}

std::optional<IdentityServer::Held> IdentityServer::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void IdentityServer::script_put(std::vector<unsigned> statuses, std::optional<std::string> conflict_body) {
  std::lock_guard lock(mutex_);
  // One status is used up per authorised PUT, from the front; once they run out, uploads are
  // handled normally again. A scripted 200 stores nothing. The body applies to scripted 409s only,
  // which without it report the current version.
  put_script_.assign(statuses.begin(), statuses.end());
  conflict_body_ = std::move(conflict_body);
}

void IdentityServer::script_get(Reply reply) {
  std::lock_guard lock(mutex_);
  // Stays in force for the GETs that follow, not just for the next one.
  get_reply_ = std::move(reply);
}

void IdentityServer::delay_login(Milliseconds delay) {
  std::lock_guard lock(mutex_);
  login_delay_ = delay;
}

void IdentityServer::delay_vault(Milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::size_t IdentityServer::gets() const {
  std::lock_guard lock(mutex_);
  return gets_;
}

std::size_t IdentityServer::puts() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

std::vector<nlohmann::json> IdentityServer::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

Reply IdentityServer::get_vault(const Request& request) {
  std::lock_guard lock(mutex_);
  // The inner lambda lets each early return pass through the delay below, refusals included;
  // delay_ also replaces any delay set in a scripted reply. Requests refused with 401 aren't
  // counted in gets_.
  Reply reply = [&] {
    if (!authorised(request)) return Reply::status_only(401);
    ++gets_;
    if (get_reply_) return *get_reply_;
    if (!held_) return Reply::json("null");
    return Reply::json(nlohmann::json{{"blob", held_->blob}, {"version", held_->version}}.dump());
  }();
  reply.delay = delay_;
  return reply;
}

Reply IdentityServer::put_vault(const Request& request) {
  std::lock_guard lock(mutex_);
  Reply reply = [&] {
    if (!authorised(request)) return Reply::status_only(401);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    // Kept before the script and the checks run, so puts() includes scripted failures and
    // malformed bodies, but not 401s. A body that isn't JSON is kept as a string of its raw text.
    uploads_.push_back(body.is_discarded() ? nlohmann::json(request.body) : body);
    const std::int64_t current = held_ ? held_->version : 0;
    if (!put_script_.empty()) {
      const unsigned status = put_script_.front();
      put_script_.pop_front();
      if (status == 409) return Reply::json(conflict_body_.value_or(version_record(current)), 409);
      return Reply::status_only(status);
    }
    if (!body.is_object() || !body.contains("blob") || !body["blob"].is_string() ||
        !body.contains("base_version") || !body["base_version"].is_number_integer())
      return Reply::status_only(400);
    // An upload must name the version it was based on. With version 3 held, base 3 is stored as
    // version 4, while base 2 gets 409 with version 3 and changes nothing.
    if (body["base_version"].get<std::int64_t>() != current) return Reply::json(version_record(current), 409);
    held_ = Held{body["blob"].get<std::string>(), current + 1};
    return Reply::json(version_record(current + 1));
  }();
  reply.delay = delay_;
  return reply;
}

// ---- the member list and the user's own account ----

void IdentityServer::set_users(std::vector<models::UserEntry> users) {
  std::lock_guard lock(mutex_);
  users_ = std::move(users);
}

void IdentityServer::set_avatar(std::optional<std::string> bytes) {
  std::lock_guard lock(mutex_);
  avatar_ = std::move(bytes);
}

void IdentityServer::set_name_status(unsigned status) {
  std::lock_guard lock(mutex_);
  name_status_ = status;
}

Reply IdentityServer::list_users(const Request& request) {
  std::lock_guard lock(mutex_);
  if (!authorised(request)) return Reply::status_only(401);
  return Reply::json(json::to_string(users_));
}

Reply IdentityServer::patch_me(const Request& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return Reply::status_only(400);
  std::lock_guard lock(mutex_);
  // The status from set_name_status applies only to bodies with "id_name"; other changes get 200.
  return Reply::status_only(body.contains("id_name") ? name_status_ : 200);
}

Reply IdentityServer::get_avatar() {
  std::lock_guard lock(mutex_);
  // One picture serves every user id; with none set the answer is 404.
  return avatar_ ? Reply::text(*avatar_) : Reply::status_only(404);
}

// ---- what arrived ----

std::vector<Request> IdentityServer::requests_to(std::string_view method, std::string_view path) const {
  std::vector<Request> out;
  for (auto& r : server_.requests())
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  return out;
}

std::size_t IdentityServer::count(std::string_view method, std::string_view path) const {
  return requests_to(method, path).size();
}

std::vector<Request> IdentityServer::profile_requests() const {
  std::vector<Request> out;
  // Gathers both paths in one pass to keep name and avatar requests in the order the server lists
  // them, which two separate lookups would lose.
  for (auto& r : server_.requests())
    if (r.path == "/api/v1/me" || r.path == "/api/v1/me/avatar") out.push_back(std::move(r));
  return out;
}

}  // namespace kestrune::testing
