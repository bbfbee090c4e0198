// Accounts, identity, device link and direct messages.
#include <fmt/format.h>

#include "api/call.hpp"
#include "api/client.hpp"
#include "base/unicode_text.hpp"
#include "models/server_info.hpp"
#include "models/user.hpp"

namespace kestrune::api {
using namespace call;
using nlohmann::json;

namespace {

// The peer id goes through seg here, so callers may append fixed suffixes such as "/messages" but
// must pass any further id through seg themselves.
std::string dm_path(const std::string& peer_id) { return "/api/v1/dm/" + seg(peer_id); }

// Answers of sign-in style requests: a send failure as it is, a status
// outside 2xx through `on_status`, success decoded as T.
template <class T, class OnStatus>
Call<T> sign_in_call(Api api, call::Request c, OnStatus on_status) {
  KESTRUNE_CO_TRY(auto answer, co_await send(api, std::move(c)));
  if (!base::is_success(answer.status())) co_return fail(co_await on_status(answer));
  // A void call succeeds on the status alone; its body is left unread, so an odd body can't turn a
  // success into a failure.
  if constexpr (std::is_void_v<T>) {
    co_return Result<void>{};
  } else {
    KESTRUNE_CO_TRY(auto text, co_await body(answer));
    co_return decode_text<T>(text);
  }
}

// The context is captured by value because the handler runs only after the answer has come, long
// after the caller's string literal was turned into a temporary. auth_error takes its own copy
// again for its coroutine frame.
auto with_context(std::string context) {
  return [context](net::HttpResponse& answer) { return auth_error(answer, context); };
}

// 404 and 405 mean the server predates the feature.
auto feature_or_context(std::string missing, std::string context) {
  // This lambda is itself a coroutine, and its captures live in the closure, not in the coroutine
  // frame. The closure must therefore outlive the task: sign_in_call keeps it as a parameter, and
  // device_link awaits it within the same full expression.
  return [missing, context](net::HttpResponse& answer) -> rt::Task<std::string> {
    if (answer.status() == 404 || answer.status() == 405) co_return missing;
    co_return co_await auth_error(answer, context);
  };
}

const std::string kNoDeviceLink =
    "This server doesn't support signing in with another device yet. It needs updating.";

// Sorts the answer to a DM request into three: a 2xx response handed on with its body unread, a
// 409 as KeyChanged, and all else as Other with a text. KeyChanged carries no text because
// DmSendError::message() has its own sentence for it.
rt::Task<std::expected<net::HttpResponse, DmSendError>> dm_send(Api api, call::Request c) {
  auto answer = co_await send(api, std::move(c));
  if (!answer) co_return std::unexpected(DmSendError{DmSendError::Kind::Other, answer.error().message()});
  if (answer->status() == 409) co_return std::unexpected(DmSendError{DmSendError::Kind::KeyChanged, {}});
  if (!base::is_success(answer->status()))
    co_return std::unexpected(
        DmSendError{DmSendError::Kind::Other, fill("server returned {}", answer->status())});
  co_return std::move(*answer);
}

}  // namespace

// Turns a failed answer into one sentence for the user. The order of the checks is the rule: fixed
// sentences for 409 and 401, then the server's own text if it is short, then fixed sentences for
// 403 and 429, and last the context with the status. A body that can't be read counts as empty and
// so falls through to the later cases.
rt::Task<std::string> auth_error(net::HttpResponse& answer, std::string context) {
  // The length limit is on the bytes as received, before any decoding.
  const std::string raw = (co_await call::body(answer, call::kMaxErrorText)).value_or(std::string());
  const std::string text = as_text(answer, raw);
  const int status = answer.status();
  if (status == 409) co_return "That username is already taken.";
  if (status == 401) co_return "Wrong username or password.";
  const std::string_view trimmed = base::unicode::trim(text);
  // The server's text is used only below 300 raw bytes, so a long error page is not shown as a
  // sentence. A 403 with the body " Banned for spam " gives "Banned for spam"; with an empty body
  // it gives the fixed ban sentence.
  if (!trimmed.empty() && raw.size() < 300) co_return std::string(trimmed);
  if (status == 403) co_return "This account is banned.";
  if (status == 429) co_return "Too many attempts. Wait a minute and try again.";
  co_return fmt::format("{} ({}).", context, base::status_text(status));
}

// The one body format shared by sending, editing and reacting. It returns finished text, which
// callers assign to Request::json directly; passing it through object() would encode it a second
// time as a JSON string.
std::string sealed_json(const Sealed& sealed) {
  return call::Request::dump(json{{"sender_key", sealed.sender_key},
                                  {"recipient_key", sealed.recipient_key},
                                  {"nonce", sealed.nonce},
                                  {"ciphertext", sealed.ciphertext}});
}

Call<models::AuthResponse> Api::login(std::string username, std::string password) const {
  return sign_in_call<models::AuthResponse>(
      *this, post("/api/v1/auth/login").no_auth().object({{"username", username}, {"password", password}}),
      with_context("Login failed"));
}

// A missing invite code is sent as an explicit null, so the body has the same three members with
// or without one.
Call<models::AuthResponse> Api::register_(std::string username, std::string password,
                                          std::optional<std::string> invite_code) const {
  return sign_in_call<models::AuthResponse>(
      *this,
      post("/api/v1/auth/register")
          .no_auth()
          .object({{"username", username},
                   {"password", password},
                   {"invite_code", invite_code ? json(*invite_code) : json(nullptr)}}),
      with_context("Registration failed"));
}

Call<KeyChallenge> Api::key_challenge() const {
  return sign_in_call<KeyChallenge>(
      *this, post("/api/v1/auth/challenge").no_auth(),
      feature_or_context(
          "This server doesn't support Kestrune ID yet. It needs updating; you can still use a "
          "password account.",
          "Couldn't start the login"));
}

// Signs in with a signed challenge and reports failures with a status that callers can branch on.
// Only the four named members are taken from `login`, and whatever else it holds is not sent.
// Members of `extra` are copied afterwards, so one with the same name replaces the value from
// `login`; an `extra` that isn't an object is ignored.
rt::Task<std::expected<models::AuthResponse, KeyLoginError>> Api::key_login(
    nlohmann::json login, std::optional<nlohmann::json> extra) const {
  json body = json::object();
  for (const char* key : {"public_key", "challenge", "fingerprint", "signature"})
    if (login.contains(key)) body[key] = login[key];
  if (extra && extra->is_object())
    for (const auto& [key, value] : extra->items()) body[key] = value;
  // The frame of a member coroutine holds only the this pointer. With this copy, the steps after a
  // suspension don't need the client object to be still alive.
  const Api api = *this;
  auto answer = co_await send(api, post("/api/v1/auth/key").no_auth().object(body));
  if (!answer) co_return std::unexpected(KeyLoginError{answer.error().message(), 0});
  const auto status = static_cast<std::uint16_t>(answer->status());
  if (base::is_success(status)) {
    // Qualified because the local json named body hides the function. If reading or decoding fails
    // here, the error carries status 0 even though the server answered 2xx.
    auto text = co_await call::body(*answer);
    if (!text) co_return std::unexpected(KeyLoginError{text.error().message(), 0});
    auto auth = decode_text<models::AuthResponse>(*text);
    if (!auth) co_return std::unexpected(KeyLoginError{auth.error().message(), 0});
    co_return std::move(*auth);
  }
  // Handled before auth_error, which answers 409 with a fixed sentence about usernames. Here the
  // server's own text is kept if it has any, and the error carries 409 so the caller can offer
  // another name.
  if (status == 409) {
    const std::string text = co_await body_text(*answer);
    const std::string_view trimmed = base::unicode::trim(text);
    co_return std::unexpected(KeyLoginError{
        trimmed.empty() ? std::string("That name is already taken here.") : std::string(trimmed), 409});
  }
  // A named local: g++ 12 destroys a braced temporary around a co_await twice.
  std::string sentence = co_await auth_error(*answer, "Login failed");
  co_return std::unexpected(KeyLoginError{std::move(sentence), status});
}

// A 401 is returned as a value, not an error. Callers can so tell a sign-in that has ended from a
// failure such as a lost connection or a 500, after which the old token may still be good.
Call<RefreshOutcome> Api::refresh_token() const {
  const Api api = *this;
  KESTRUNE_CO_TRY(auto answer, co_await send(api, post("/api/v1/auth/refresh")));
  if (answer.status() == 401) co_return RefreshOutcome(NoLongerAuthorised{});
  if (!base::is_success(answer.status())) co_return fail(fill("token refresh failed: {}", answer.status()));
  KESTRUNE_CO_TRY(auto text, co_await call::body(answer));
  KESTRUNE_CO_TRY(auto auth, decode_text<models::AuthResponse>(text));
  co_return RefreshOutcome(std::move(auth));
}

// Shared end of both ways to start a device link: sends a request already built and returns only
// the link id. It takes a net::HttpRequest, so the two callers run to_request on the client before
// this coroutine begins.
Call<std::string> Api::device_link(net::HttpRequest request) const {
  const Api api = *this;
  KESTRUNE_CO_TRY(auto answer, co_await send_request(api, std::move(request)));
  if (!base::is_success(answer.status()))
    co_return fail(co_await feature_or_context(kNoDeviceLink, "Couldn't start the sign-in")(answer));
  KESTRUNE_CO_TRY(auto text, co_await call::body(answer));
  KESTRUNE_CO_TRY(auto session, decode_text<Session>(text));
  co_return std::move(session.link_id);
}

// The username is trimmed, so spaces typed around it don't matter; the device name is sent as
// given.
Call<std::string> Api::device_link_request(std::string username, std::string device) const {
  return device_link(to_request(
      *this, post("/api/v1/device-link/request")
                 .no_auth()
                 .object({{"username", std::string(base::unicode::trim(username))}, {"device", device}})));
}

Call<std::string> Api::device_link_qr() const {
  return device_link(to_request(*this, post("/api/v1/device-link/qr")));
}

Call<void> Api::link_identity(std::string public_key, std::string challenge, std::string fingerprint,
                              std::string signature, std::string recovery_key) const {
  return sign_in_call<void>(*this,
                            post("/api/v1/identity/link")
                                .object({{"public_key", public_key},
                                         {"challenge", challenge},
                                         {"fingerprint", fingerprint},
                                         {"signature", signature},
                                         {"recovery_key", recovery_key}}),
                            with_context("Linking failed"));
}

// Whether a vault exists is read from the decoded body. No status has a meaning of its own here,
// unlike in get_user_avatar, where a 404 means none.
Call<std::optional<VaultBlob>> Api::get_vault() const {
  return run<std::optional<VaultBlob>>(*this, get("/api/v1/identity/vault"),
                                       status("vault fetch failed: {}"));
}

// Uploads the vault on the condition that the server still holds base_version. With base_version
// 4, a 2xx answer of {"version":5} gives VaultStored{5}, while a 409 with {"version":6} gives
// VaultConflict{6}. A conflict is a successful Call, so callers must look at the variant before
// taking the blob as stored.
Call<VaultPut> Api::put_vault(std::int64_t base_version, std::string blob) const {
  const Api api = *this;
  // Built before the await: g++ 12 miscompiles braced lists inside co_await.
  call::Request request =
      put("/api/v1/identity/vault").object({{"base_version", base_version}, {"blob", blob}});
  KESTRUNE_CO_TRY(auto answer, co_await send(api, std::move(request)));
  const int code = answer.status();
  // 409 is let through because its body has the same Version record as a success and is decoded by
  // the same lines below.
  if (code != 409 && !base::is_success(code)) co_return fail(fill("vault upload failed: {}", code));
  KESTRUNE_CO_TRY(auto text, co_await call::body(answer));
  KESTRUNE_CO_TRY(auto version, decode_text<Version>(text));
  if (code == 409) co_return VaultPut(VaultConflict{version.version});
  co_return VaultPut(VaultStored{version.version});
}

// The list grows with the server and needs the larger limit: 10 MB for 100,000 members would
// already exceed the 8 MiB default of run.
Call<std::vector<models::UserEntry>> Api::list_users() const {
  return run<std::vector<models::UserEntry>>(*this, get("/api/v1/users"), unchecked(), kMaxListBody);
}

Call<std::optional<std::string>> Api::get_user_avatar(std::string user_id) const {
  const Api api = *this;
  KESTRUNE_CO_TRY(auto answer,
                  co_await send(api, get("/api/v1/users/" + seg(user_id) + "/avatar").no_auth()));
  // No avatar is a normal result, given as an empty optional and not as an error. The bytes of a
  // 2xx answer are returned undecoded, so an empty body gives a present but empty string.
  if (answer.status() == 404) co_return std::optional<std::string>();
  if (!base::is_success(answer.status())) co_return fail(fill("avatar fetch failed: {}", answer.status()));
  KESTRUNE_CO_TRY(auto bytes, co_await call::body(answer));
  co_return std::optional<std::string>(std::move(bytes));
}

Call<void> Api::upload_user_avatar(std::string bytes, std::string content_type) const {
  return run<void>(*this,
                   post("/api/v1/me/avatar").multipart({file_part("avatar", content_type, std::move(bytes))}),
                   status("upload avatar failed: {}"));
}

// Both members are sent on each call. To change only one, the caller must pass the current value
// of the other, since an empty string is sent as an empty string.
Call<void> Api::update_profile_text(std::string tagline, std::string bio) const {
  return run<void>(*this, patch("/api/v1/me").object({{"tagline", tagline}, {"bio", bio}}),
                   status("Saving your profile failed: {}"));
}

Call<void> Api::update_username(std::string username) const {
  return run<void>(
      *this, patch("/api/v1/me").object({{"username", username}}),
      status("update username failed: {}",
             {{400, "Usernames must be 1 to 32 characters, on one line."}, {409, "Username already taken"}}));
}

Call<void> Api::update_id_name(std::string id_name) const {
  return run<void>(*this, patch("/api/v1/me").object({{"id_name", id_name}}),
                   status("Saving your ID name failed: {}"));
}

// An empty optional still means the password was changed. Callers should replace their stored
// token only when a new one is present, and must not treat its absence as a failure to retry.
Call<std::optional<std::string>> Api::change_password(std::string current, std::string new_password) const {
  const Api api = *this;
  call::Request request =
      post("/api/v1/me/password").object({{"current", current}, {"new_password", new_password}});
  Judge judge =
      status("change password failed: {}", {{401, "Current password is incorrect"},
                                            {422, "Passwords must be at least 8 characters."},
                                            {429, "Too many attempts. Try again in a few minutes."}});
  KESTRUNE_CO_TRY(auto bytes, co_await run_bytes(api, std::move(request), std::move(judge)));
  // The password has changed whatever the body says; a missing or unreadable
  // token only means the old session stays in use.
  auto changed = decode_text<Changed>(bytes);
  if (!changed) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(changed->token));
}

// ---- direct messages ----

Call<std::optional<DmKey>> Api::get_my_dm_key() const {
  return run<std::optional<DmKey>>(*this, get("/api/v1/dm/keys/me"), status("dm key fetch failed: {}"));
}

Call<void> Api::put_my_dm_key(std::string public_key, std::string backup) const {
  // The same DmKey record is decoded by get_my_dm_key, so a change to its fields alters both
  // directions at once.
  return run<void>(*this, put("/api/v1/dm/keys/me").record(DmKey{std::move(public_key), std::move(backup)}),
                   status("dm key publish failed: {}"));
}

Call<std::vector<DmConversationEntry>> Api::list_dm_conversations() const {
  return run<std::vector<DmConversationEntry>>(*this, get("/api/v1/dm/conversations"),
                                               status("dm conversations failed: {}"), kMaxListBody);
}

// Fetches one page of at most 50 messages as plain JSON values, leaving the sealed payloads for
// the caller to open. Without `before` the query holds only the limit. The cursor is a query value
// and goes through form_component, while the peer id is a path segment and goes through seg.
Call<std::vector<nlohmann::json>> Api::list_dms(std::string peer_id,
                                                std::optional<std::string> before) const {
  std::string path = dm_path(peer_id) + "/messages?limit=50";
  if (before) path += "&before=" + net::form_component(*before);
  return run<std::vector<nlohmann::json>>(*this, get(std::move(path)), status("dm history failed: {}"));
}

rt::Task<std::expected<nlohmann::json, DmSendError>> Api::send_dm(std::string peer_id, Sealed sealed) const {
  call::Request c = post(dm_path(peer_id) + "/messages");
  c.json = sealed_json(sealed);
  KESTRUNE_CO_TRY(auto answer, co_await dm_send(*this, std::move(c)));
  auto text = co_await call::body(answer);
  // The server has already accepted the message at this point. An Other error therefore doesn't
  // prove that nothing was sent, which matters to a caller that wants to retry.
  if (!text) co_return std::unexpected(DmSendError{DmSendError::Kind::Other, text.error().message()});
  auto envelope = kestrune::json::from_str<nlohmann::json>(*text);
  if (!envelope) co_return std::unexpected(DmSendError{DmSendError::Kind::Other, envelope.error().message()});
  co_return std::move(*envelope);
}

rt::Task<std::expected<void, DmSendError>> Api::edit_dm(std::string peer_id, std::string message_id,
                                                        Sealed sealed) const {
  call::Request c = patch(dm_path(peer_id) + "/messages/" + seg(message_id));
  c.json = sealed_json(sealed);
  // Only the status counts for an edit. The response is dropped unread, and a KeyChanged or Other
  // error passes to the caller as dm_send made it.
  KESTRUNE_CO_TRY_VOID(co_await dm_send(*this, std::move(c)));
  co_return std::expected<void, DmSendError>{};
}

Call<void> Api::delete_dm(std::string peer_id, std::string message_id) const {
  return run<void>(*this, del(dm_path(peer_id) + "/messages/" + seg(message_id)),
                   status("delete failed: {}"));
}

Call<void> Api::mark_dm_read(std::string peer_id) const {
  return run<void>(*this, post(dm_path(peer_id) + "/read"), client_status());
}

rt::Task<std::expected<void, DmSendError>> Api::set_dm_reactions(std::string peer_id, std::string message_id,
                                                                 std::optional<Sealed> reaction) const {
  const std::string path = dm_path(peer_id) + "/messages/" + seg(message_id) + "/reactions";
  // One path serves both cases: a reaction is PUT with its sealed payload, and an empty optional
  // becomes a DELETE without a body.
  call::Request c = reaction ? put(path) : del(path);
  if (reaction) c.json = sealed_json(*reaction);
  KESTRUNE_CO_TRY_VOID(co_await dm_send(*this, std::move(c)));
  co_return std::expected<void, DmSendError>{};
}

}  // namespace kestrune::api
