// Accounts: password sign-in and registration, the token refresh, the key
// sign-in of a Kestrune ID with its vault store, the member's own profile
// and password. The DM key record is the DM service's (direct_messages.cpp).

#include "support/test_server/impl.hpp"

#include "base/ascii.hpp"
#include "support/identity_server.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

// This is 4,194,304 bytes; upload_avatar refuses only what is larger, so a picture of exactly this
// size passes.
constexpr std::size_t kMaxAvatar = 4u << 20;
// Compared with std::string::size(), so it counts bytes: four two-byte UTF-8 characters already
// reach 8.
constexpr std::size_t kMinPassword = 8;

// The shared answer of every sign-in path: password, registration, refresh and key. The token is
// derived from the user id through token_for, the same call add_member uses to fill the token
// table, so the two must stay in step.
models::AuthResponse auth_of(const Impl& impl, const models::UserEntry& user) {
  return models::AuthResponse{impl.token_for(user.id), user.id, user.username, user.role};
}

// An entry in passwords replaces the default kPassword for that user. Users without one sign in
// with the default, and once change_password or an administrator's reset stores an entry, the
// default stops working for them.
bool password_matches(const Impl& impl, const models::UserEntry& user, const std::string& password) {
  auto own = impl.passwords.find(user.id);
  return password == (own == impl.passwords.end() ? std::string(kPassword) : own->second);
}

// Takes blanks off both ends only: " ann lee\n" becomes "ann lee". Text of nothing but blanks
// comes back empty, which refuse_username then turns into a 400.
std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Why a user name cannot be taken, or nothing when it can.
std::optional<Reply> refuse_username(const Impl& impl, const std::string& name,
                                     std::string_view own_id = {}) {
  // Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "é" is C3
  // A9: C3 counts, A9 does not, so it is one character and the limit of 32 does not shrink for
  // accented names.
  const auto code_points = std::count_if(
      name.begin(), name.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
  if (code_points < 1 || code_points > 32 || name.find('\n') != std::string::npos)
    return Reply::text("Usernames must be 1 to 32 characters, on one line.", 400);
  // A rename passes the caller's id as own_id, so the caller's own entry never counts as a
  // conflict; a new account passes none.
  for (const auto& user : impl.world.users)
    if (user.id != own_id && base::ascii::iequals(user.username, name)) return Reply::status_only(409);
  return std::nullopt;
}

// Creates the account in every table that needs it and announces it. There is no undo, so callers
// finish all their checks first. The returned reference points into world.users and should not be
// kept across a later change of that list.
models::UserEntry& add_member(Impl& impl, const std::string& name) {
  models::UserEntry user;
  user.id = impl.dice.uuid();
  user.username = name;
  user.role = "member";
  user.status = "online";
  user.created_at = now_text();
  for (const auto& role : impl.world.roles)
    if (role.name == "Member") user.role_ids.push_back(role.id);
  impl.tokens[impl.token_for(user.id)] = user.id;
  // Marks all existing history as read: a channel holding 12 messages starts with a mark of 12, so
  // the newcomer has nothing unread. This and the token entry use user.id, so they must come
  // before the move below.
  for (const auto& [channel, history] : impl.world.messages) impl.reads[user.id][channel] = history.size();
  impl.world.users.push_back(std::move(user));
  impl.member_added(impl.world.users.back());
  return impl.world.users.back();
}

// An unknown name and a wrong password give the same 401. The ban is looked at only after the
// password matched, so a wrong password for a banned account is a 401 too, not a 403.
Reply login(Impl& impl, const Request& r) {
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  const models::UserEntry* user = impl.world.user_named(text_of(*body, "username").value_or(""));
  if (!user || !password_matches(impl, *user, text_of(*body, "password").value_or("")))
    return Reply::status_only(401);
  if (user->banned) return Reply::text("This account is banned.", 403);
  return json_reply(auth_of(impl, *user));
}

// The mode is checked before the body is read, so any mode but "open", "invite" included, answers
// 403 whatever was sent.
Reply register_account(Impl& impl, const Request& r) {
  if (impl.world.info.registration_mode != "open")
    return Reply::text("Registration is closed on this server.", 403);
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  const std::string name = trimmed(text_of(*body, "username").value_or(""));
  if (auto refusal = refuse_username(impl, name)) return *refusal;
  const std::string password = text_of(*body, "password").value_or("");
  if (password.size() < kMinPassword) return Reply::text("Passwords must be at least 8 characters.", 400);
  models::UserEntry& user = add_member(impl, name);
  impl.passwords[user.id] = password;
  return json_reply(auth_of(impl, user));
}

// The challenge, the certificate and the signature of a key sign-in
// (`purpose` "login") or of a link of the caller's account to the ID
// ("link"), checked as a real server does; the public key when they hold.
std::optional<std::string> checked_key(Impl& impl, const nlohmann::json& body, std::string_view purpose) {
  const std::string public_key = text_of(body, "public_key").value_or("");
  const std::string challenge = text_of(body, "challenge").value_or("");
  const std::string fingerprint = text_of(body, "fingerprint").value_or("");
  // Spent before the other checks, so an attempt that fails on the fingerprint or signature uses
  // up its challenge as well, and the client must ask for a new one.
  if (impl.challenges.erase(challenge) == 0) return std::nullopt;  // one use each
  const std::string own = impl.options.plain ? std::string() : impl.server->fingerprint();
  if (fingerprint != own) return std::nullopt;
  // The statement is rebuilt here from the server's own view of the purpose and server id, so the
  // client must have signed exactly these values in this form.
  if (!verify_hex_signature(key_statement(purpose, impl.server_id, fingerprint, challenge, public_key),
                            text_of(body, "signature").value_or(""), public_key))
    return std::nullopt;
  return public_key;
}

// Serves both sign-in and first registration. A known key signs in; an unknown key without a
// username gets a 404, and the client asks again with one. The first attempt consumed its
// challenge, so the second needs a fresh challenge and signature.
Reply key_login(Impl& impl, const Request& r) {
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  const auto key = checked_key(impl, *body, "login");
  if (!key) return Reply::status_only(401);
  if (body->contains("claim_code")) return Reply::text("This server has no accounts to claim.", 400);
  if (auto known = impl.keys.find(*key); known != impl.keys.end()) {
    const models::UserEntry* user = impl.world.user(known->second);
    if (!user) return Reply::status_only(404);
    if (user->banned) return Reply::text("This account is banned.", 403);
    return json_reply(auth_of(impl, *user));
  }
  const auto username = text_of(*body, "username");
  if (!username) return Reply::status_only(404);  // no account for this key yet: the client registers
  const std::string name = trimmed(*username);
  if (auto refusal = refuse_username(impl, name)) return *refusal;
  models::UserEntry& user = add_member(impl, name);
  // The key is recorded on the user and in the keys index; the index is what finds the account at
  // the next sign-in, so both are set together.
  user.id_key = *key;
  impl.keys[*key] = user.id;
  return json_reply(auth_of(impl, user));
}

// Stores the blob only when the client built on the version held now. With version 3 held, a
// base_version of 3 stores version 4, while 2 gets a 409 carrying 3, so that the client can fetch,
// merge and retry.
Reply put_vault(Impl& impl, const Request& r, const models::UserEntry& me) {
  const auto body = object_body(r);
  if (!body || !text_of(*body, "blob") || !(*body)["base_version"].is_number_integer())
    return Reply::text("base_version and blob are needed", 400);
  auto& held = impl.vaults[me.id];
  if ((*body)["base_version"].get<std::int64_t>() != held.version)
    return json_reply(api::Version{held.version}, 409);
  held = api::VaultBlob{held.version + 1, *text_of(*body, "blob")};
  return json_reply(api::Version{held.version});
}

// Applies the fields one after another, each with its own event. Only the username can be refused,
// and it comes first, so a refusal leaves the whole profile unchanged.
Reply patch_me(Impl& impl, const Request& r, const models::UserEntry& me) {
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  models::UserEntry& user = *impl.member(me.id);
  if (auto name = text_of(*body, "username")) {
    if (auto refusal = refuse_username(impl, *name, me.id)) return *refusal;
    user.username = *name;
    impl.broadcast(models::UsernameUpdated{user.id, user.username});
  }
  // Either key rewrites both fields: a body with only "bio" clears the tagline, so a client sends
  // the two together. An empty string is stored as no value.
  if (body->contains("tagline") || body->contains("bio")) {
    auto text = [&](const char* key) {
      auto value = text_of(*body, key);
      return value && !value->empty() ? value : std::nullopt;
    };
    user.tagline = text("tagline");
    user.bio = text("bio");
    impl.broadcast(models::ProfileUpdated{user.id, user.tagline, user.bio});
  }
  if (auto id_name = text_of(*body, "id_name")) {
    user.id_name = *id_name;
    impl.broadcast(models::IdNameUpdated{user.id, *id_name});
  }
  return Reply::status_only(200);
}

// Only the first part of the form is used. Its size is read before the body is moved into the
// shared string, since the moved-from body no longer tells it.
Reply upload_avatar(Impl& impl, const Request& r, const models::UserEntry& me) {
  auto parts = r.multipart();
  if (!parts || parts->empty()) return Reply::text("the body must be multipart/form-data", 400);
  auto& part = parts->front();
  if (part.body.size() > kMaxAvatar) return Reply::status_only(413);
  impl.avatars[me.id] = File{part.content_type.empty() ? "image/png" : part.content_type,
                             std::make_shared<const std::string>(std::move(part.body))};
  impl.member(me.id)->has_avatar = true;
  impl.broadcast(models::UserAvatarUpdated{{me.id}});
  return Reply::status_only(200);
}

Reply change_password(Impl& impl, const Request& r, const models::UserEntry& me) {
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  if (!password_matches(impl, me, text_of(*body, "current").value_or(""))) return Reply::status_only(401);
  const std::string fresh = text_of(*body, "new_password").value_or("");
  if (fresh.size() < kMinPassword) return Reply::status_only(422);
  impl.passwords[me.id] = fresh;
  return Reply::json(nlohmann::json{{"token", impl.token_for(me.id)}}.dump());
}

}  // namespace

// Handlers keep a reference to impl, so it must outlive its routes. Those added with route
// identify the caller themselves where they need one; member_route hands the handler the signed-in
// member.
void add_account_routes(Impl& impl) {
  impl.route("POST", "/api/v1/auth/login", [&impl](const Request& r) { return login(impl, r); });
  impl.route("POST", "/api/v1/auth/register",
             [&impl](const Request& r) { return register_account(impl, r); });
  impl.route("POST", "/api/v1/auth/refresh", [&impl](const Request& r) {
    const models::UserEntry* user = impl.caller(r);
    return user ? json_reply(auth_of(impl, *user)) : Reply::status_only(401);
  });
  // The challenge is copied into the set before it is moved into the answer; checked_key later
  // removes it from there.
  impl.route("POST", "/api/v1/auth/challenge", [&impl](const Request&) {
    std::string challenge = impl.dice.uuid();
    impl.challenges.insert(challenge);
    return json_reply(api::KeyChallenge{std::move(challenge), impl.server_id});
  });
  impl.route("POST", "/api/v1/auth/key", [&impl](const Request& r) { return key_login(impl, r); });

  impl.member_route("POST", "/api/v1/identity/link", [&impl](const Request& r, const models::UserEntry& me) {
    const auto body = object_body(r);
    const auto key = body ? checked_key(impl, *body, "link") : std::nullopt;
    if (!key) return Reply::status_only(401);
    // Linking the same ID again to the same account is allowed and changes nothing; only a key
    // held by another account conflicts.
    if (auto known = impl.keys.find(*key); known != impl.keys.end() && known->second != me.id)
      return Reply::text("That Kestrune ID already has an account here.", 409);
    impl.keys[*key] = me.id;
    impl.member(me.id)->id_key = *key;
    return Reply::status_only(200);
  });
  impl.member_route("GET", "/api/v1/identity/vault", [&impl](const Request&, const models::UserEntry& me) {
    // Uses find so that reading creates no entry. A refused first PUT can leave an unwritten one
    // behind, and the version test answers null for that as well.
    auto held = impl.vaults.find(me.id);
    return held == impl.vaults.end() || held->second.version == 0 ? Reply::json("null")
                                                                  : json_reply(held->second);
  });
  impl.member_route("PUT", "/api/v1/identity/vault", [&impl](const Request& r, const models::UserEntry& me) {
    return put_vault(impl, r, me);
  });

  impl.member_route("PATCH", "/api/v1/me",
                    [&impl](const Request& r, const models::UserEntry& me) { return patch_me(impl, r, me); });
  impl.member_route("POST", "/api/v1/me/avatar", [&impl](const Request& r, const models::UserEntry& me) {
    return upload_avatar(impl, r, me);
  });
  impl.member_route("POST", "/api/v1/me/password", [&impl](const Request& r, const models::UserEntry& me) {
    return change_password(impl, r, me);
  });
}

}  // namespace kestrune::testing::test_server
