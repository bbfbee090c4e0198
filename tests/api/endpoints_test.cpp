// Every REST method against the fake server: verb, target, authorisation,
// body, success decoding and the text of a failure answered with an empty body.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/message.hpp"
#include "models/server_info.hpp"
#include "models/stream.hpp"
#include "models/user.hpp"

namespace kestrune::api {
namespace {

using testing::Reply;

// The describe overloads turn the client's different result types into one string, which lets a
// single table hold them. Success becomes "ok" and the value is dropped, so a row shows that its
// answer decodes but not what the decoded fields hold. A failure becomes the text that the row
// lists in fail_text.
std::string describe(const Result<void>& r) { return r ? "ok" : r.error().message(); }
// Result<void> fits this template too; where both match equally, overload resolution takes the
// plain function above. The two overloads below are told apart by the error type of std::expected.
template <class T>
std::string describe(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}
// Key login failures carry a status next to the text, and here message is a data member and not a
// call. The status is appended so that the row checks both: a 409 gives "That name is already
// taken here. [409]".
template <class T>
std::string describe(const std::expected<T, KeyLoginError>& r) {
  return r ? "ok" : r.error().message + " [" + std::to_string(r.error().status) + "]";
}
template <class T>
std::string describe(const std::expected<T, DmSendError>& r) {
  return r ? "ok" : r.error().message();
}

// Gives calls with different results the one type that Endpoint::call can store. T is the whole
// result type and not its value, so the describe overload is chosen at compile time. The task is
// taken by value and kept in the coroutine frame, so it lives on after the lambda that made it has
// returned.
template <class T>
rt::Task<std::string> outcome_of(rt::Task<T> task) {
  // A named parameter is an lvalue, so std::move is needed to await the task as an rvalue and use
  // it up. The awaited result is a temporary that lasts until describe has built its own string,
  // so no reference to it is left behind.
  co_return describe(co_await std::move(task));
}

// The lambda is no coroutine itself: g++ 12 miscompiles braced lists inside co_await.
#define CALL(...) [](const Api& a) { return outcome_of(__VA_ARGS__); }

// The constants from here to kClip are short success answers. The rows that use them expect "ok",
// so the fields left out are ones decoding can do without. When a model gains a required field,
// the answer here needs it as well, or the first half of the row fails with a decoding error.
const char* kServerInfo = R"({"name":"S","has_avatar":false})";
const char* kChannel = R"({"id":"c1","name":"general","kind":"text","position":0,"created_at":"t"})";
const char* kCategory = R"({"id":"k1","name":"n","position":0,"created_at":"t"})";
// Shared by the rows that post to a channel's messages: plain text, a sticker and an uploaded
// attachment. They use one path and differ in the request body, so the body comparison is what
// tells them apart.
const char* kMessage =
    R"({"id":"m1","channel_id":"c1","author_id":"u","author_name":"U","content":"hi","created_at":"t"})";
const char* kRole = R"({"id":"r1","name":"n","color":"#ffffff","position":0,"permissions":[]})";
const char* kInvite = R"({"code":"AB12","created_at":"t","uses":0})";
// Serves the rows for login, register, key_login and refresh_token, so a change to its fields
// touches four rows at once.
const char* kAuth = R"({"token":"T","user_id":"u","username":"al","role":"member"})";
const char* kEmoji = R"({"id":"e1","name":"blob","created_at":"t"})";
// Used in two shapes: create_sticker_pack decodes it bare, while import_sticker_pack wraps it in
// an object under "pack". The wrapped text is joined at run time and needs an owner, so
// Endpoint::ok has to be a std::string and not a const char*.
const char* kPack = R"({"id":"k","name":"p"})";
const char* kSticker = R"({"id":"s1","pack_id":"k","name":"n"})";
const char* kClip = R"({"id":"c","name":"n","emoji":"e","file_path":"f","uploaded_by":"u","created_at":"t"})";
const char* kSealedBody = R"({"ciphertext":"c","nonce":"n","recipient_key":"r","sender_key":"s"})";
// Filled by position, with a different letter for each field: "s" must come out as sender_key, "r"
// as recipient_key, "n" as nonce and "c" as ciphertext. Two swapped fields would therefore show up
// in the body, which equal values would hide.
const Sealed kSealed{"s", "r", "n", "c"};
// A null pointer keeps this apart from "", which stands for an empty body. The multipart text
// contains a boundary that the table does not know, so the test looks at the start of the content
// type in place of the body.
constexpr const char* kMultipart = nullptr;  // checked in its own test

// One row of the table, covering one success and one failure of the same call. Rows are
// brace-initialised by position, so a field added in the middle shifts the values after it, and
// two neighbours of compatible types, such as method and target, can be swapped without a compile
// error.
struct Endpoint {
  const char* name;
  // Holds a CALL lambda. Its argument temporaries, such as what {"r"} is turned into, are gone
  // once the lambda returns, while the task still has to finish; a method under test must not
  // refer to them after that point. kSealed is different, as it has static storage.
  std::function<rt::Task<std::string>(const Api&)> call;
  const char* method;
  // The exact request target with query and escapes. In the search row "a b&c" becomes q=a+b%26c:
  // the space turns into a plus sign, and the ampersand is escaped because it would otherwise
  // start a new parameter.
  std::string target;
  // The Api in the test holds the token "tok", so false demands that the method leaves it out, as
  // login, register and get_server_info do. It does not mean that there was no token to send.
  bool auth;
  // The JSON is compared as text and not parsed, so key order and the absence of spaces matter.
  // Key order differs between rows: kSealedBody is alphabetical, while put_my_dm_key expects
  // "public_key" before "backup".
  const char* body;  // "" none, kMultipart unchecked, else the exact JSON text
  // Empty here means an answer without content, sent as 204. It can also be text that is not JSON:
  // the rows with "PNG", "JPEG" and "ZIP" succeed, so those methods hand the body on without
  // parsing it.
  std::string ok;    // success answer (200)
  // Selects the wording, since some methods have their own text for a status: set_pinned answers
  // 409 with the limit of 50 pins, and 500 with the general "Pinning failed" line. Where the text
  // is "error decoding response body", the empty body caused the failure and the status played no
  // part.
  unsigned fail_status;
  std::string fail_text;  // "{url}" stands for the request URL
};

// The table is built on the first call and kept until the program ends, so the returned reference
// stays valid for the whole loop. A new client method needs a row here, and the test picks it up
// without further change. Rows run in this order against one server, and a row sets its own
// routes, so it does not depend on the row before.
const std::vector<Endpoint>& endpoints() {
  // Some rows pin down more than a path. key_login passes two objects with a signature each and
  // the body has "s2", so the second wins. device_link_request gets " al\n" and sends "al", so the
  // name is trimmed. std::nullopt is sent as null by create_channel and create_invite, but left
  // out by update_role and by the `before` and `channel_id` query parameters.
  static const std::vector<Endpoint> table = {
      // server data
      {"get_server_info", CALL(a.get_server_info()), "GET", "/api/v1/settings", false, "", kServerInfo, 500,
       "error decoding response body"},
      {"list_channels", CALL(a.list_channels()), "GET", "/api/v1/channels", true, "", "[]", 500,
       "error decoding response body"},
      {"create_channel", CALL(a.create_channel("general", "text", std::nullopt, false, "d")), "POST",
       "/api/v1/channels", true,
       R"({"category_id":null,"description":"d","kind":"text","name":"general","private":false})", kChannel,
       403, "create channel failed: 403 Forbidden"},
      {"update_channel", CALL(a.update_channel("c1", "g", "k1", true, "")), "PATCH", "/api/v1/channels/c1",
       true, R"({"category_id":"k1","description":"","name":"g","private":true})", kChannel, 404,
       "update channel failed: 404 Not Found"},
      {"delete_channel", CALL(a.delete_channel("c1")), "DELETE", "/api/v1/channels/c1", true, "", "", 403,
       "delete channel failed: 403 Forbidden"},
      {"reorder_channels", CALL(a.reorder_channels({ChannelPosition{"c1", 2, std::nullopt}})), "PATCH",
       "/api/v1/channels/reorder", true, R"({"channels":[{"category_id":null,"id":"c1","position":2}]})", "",
       400, "reorder channels failed: 400 Bad Request"},
      {"channel_access", CALL(a.channel_access("c1")), "GET", "/api/v1/channels/c1/access", true, "",
       R"({"role_ids":["r"],"user_ids":[]})", 403, "loading channel access failed: 403 Forbidden"},
      {"set_channel_access", CALL(a.set_channel_access("c1", {"r"}, {"u"})), "PUT",
       "/api/v1/channels/c1/access", true, R"({"role_ids":["r"],"user_ids":["u"]})", "", 500,
       "saving channel access failed: 500 Internal Server Error"},
      {"list_categories", CALL(a.list_categories()), "GET", "/api/v1/categories", true, "", "[]", 500,
       "error decoding response body"},
      {"create_category", CALL(a.create_category("n")), "POST", "/api/v1/categories", true, R"({"name":"n"})",
       kCategory, 409, "create category failed: 409 Conflict"},
      {"update_category", CALL(a.update_category("k1", "n")), "PATCH", "/api/v1/categories/k1", true,
       R"({"name":"n"})", kCategory, 404, "update category failed: 404 Not Found"},
      {"delete_category", CALL(a.delete_category("k1")), "DELETE", "/api/v1/categories/k1", true, "", "", 403,
       "delete category failed: 403 Forbidden"},
      {"reorder_categories", CALL(a.reorder_categories({{"k1", 1}})), "PATCH", "/api/v1/categories/reorder",
       true, R"({"categories":[{"id":"k1","position":1}]})", "", 400,
       "reorder categories failed: 400 Bad Request"},
      {"list_messages", CALL(a.list_messages("c1", std::nullopt)), "GET",
       "/api/v1/channels/c1/messages?limit=50", true, "", "[]", 500, "error decoding response body"},
      {"list_messages before", CALL(a.list_messages("c1", "m9")), "GET",
       "/api/v1/channels/c1/messages?limit=50&before=m9", true, "", "[]", 500,
       "error decoding response body"},
      {"send_message", CALL(a.send_message("c1", "hi", std::nullopt)), "POST", "/api/v1/channels/c1/messages",
       true, R"({"content":"hi","reply_to_id":null})", kMessage, 500,
       "sending failed: 500 Internal Server Error"},
      {"send_sticker", CALL(a.send_sticker("c1", "s1", "m1")), "POST", "/api/v1/channels/c1/messages", true,
       R"({"content":"","reply_to_id":"m1","sticker_id":"s1"})", kMessage, 400,
       "That sticker isn't available anymore."},
      {"upload_attachment", CALL(a.upload_attachment("c1", "report.pdf", "application/pdf", "%PDF")), "POST",
       "/api/v1/channels/c1/attachments", true, kMultipart, R"({"path":"p","name":"n"})", 500,
       "Couldn't upload \u201c\u2068report.pdf\u2069\u201d: 500 Internal Server Error"},
      {"send_message_with_attachment",
       CALL(a.send_message_with_attachment("c1", "t", UploadedAttachment{"p", "n"})), "POST",
       "/api/v1/channels/c1/messages", true, R"({"attachment_name":"n","attachment_path":"p","content":"t"})",
       kMessage, 500, "sending the attachment failed: 500 Internal Server Error"},
      {"edit_message", CALL(a.edit_message("c1", "m1", "x")), "PATCH", "/api/v1/channels/c1/messages/m1",
       true, R"({"content":"x"})", "", 413, "That message is too long (4000 characters max)."},
      {"delete_message", CALL(a.delete_message("c1", "m1")), "DELETE", "/api/v1/channels/c1/messages/m1",
       true, "", "", 403, "delete message failed: 403 Forbidden"},
      {"set_reaction add", CALL(a.set_reaction("c1", "m1", "\xf0\x9f\x91\x8d", true)), "PUT",
       "/api/v1/channels/c1/messages/m1/reactions", true, "{\"emoji\":\"\xf0\x9f\x91\x8d\"}", "", 409,
       "reaction failed: 409 Conflict"},
      {"set_reaction remove", CALL(a.set_reaction("c1", "m1", "x", false)), "DELETE",
       "/api/v1/channels/c1/messages/m1/reactions", true, R"({"emoji":"x"})", "", 409,
       "reaction failed: 409 Conflict"},
      {"list_pins", CALL(a.list_pins("c1")), "GET", "/api/v1/channels/c1/pins", true, "", "[]", 403,
       "HTTP status client error (403 Forbidden) for url ({url})"},
      {"set_pinned pin", CALL(a.set_pinned("c1", "m1", true)), "PUT", "/api/v1/channels/c1/messages/m1/pin",
       true, "", "", 409, "This channel already has the maximum of 50 pinned messages."},
      {"set_pinned unpin", CALL(a.set_pinned("c1", "m1", false)), "DELETE",
       "/api/v1/channels/c1/messages/m1/pin", true, "", "", 500, "Pinning failed: 500 Internal Server Error"},
      {"search_messages", CALL(a.search_messages("a b&c", 0, std::nullopt)), "GET",
       "/api/v1/search?q=a+b%26c&offset=0", true, "", "[]", 404, "404 Not Found"},
      {"search_messages channel", CALL(a.search_messages("x", 50, "c1")), "GET",
       "/api/v1/search?q=x&offset=50&channel_id=c1", true, "", "[]", 500, "500 Internal Server Error"},
      {"mark_channel_read", CALL(a.mark_channel_read("c1")), "POST", "/api/v1/channels/c1/read", true, "", "",
       500, "mark channel read failed: 500 Internal Server Error"},
      {"list_unread_channels", CALL(a.list_unread_channels()), "GET", "/api/v1/channels/unread", true, "",
       R"(["c1"])", 500, "list unread channels failed: 500 Internal Server Error"},
      {"list_unread_mentions", CALL(a.list_unread_mentions()), "GET", "/api/v1/channels/mentions", true, "",
       R"([{"channel_id":"c","count":2}])", 500,
       "HTTP status server error (500 Internal Server Error) for url ({url})"},
      {"list_voice_activity", CALL(a.list_voice_activity()), "GET", "/api/v1/voice/activity", true, "",
       R"([{"channel_id":"c","elapsed_ms":5}])", 502,
       "HTTP status server error (502 Bad Gateway) for url ({url})"},
      {"list_streams", CALL(a.list_streams()), "GET", "/api/v1/streams", true, "",
       R"([{"producer_id":"p","peer_id":"q","title":"T"}])", 404,
       "HTTP status client error (404 Not Found) for url ({url})"},
      {"get_stream_preview", CALL(a.get_stream_preview("p1")), "GET", "/api/v1/streams/p1/preview", true, "",
       "JPEG", 500, "HTTP status server error (500 Internal Server Error) for url ({url})"},
      {"list_roles", CALL(a.list_roles()), "GET", "/api/v1/roles", true, "", "[]", 500,
       "error decoding response body"},
      {"get_my_permissions", CALL(a.get_my_permissions("u1")), "GET", "/api/v1/users/u1/permissions", true,
       "", R"(["manage"])", 500, "error decoding response body"},
      // accounts, identity, device link
      {"login", CALL(a.login("al", "pw")), "POST", "/api/v1/auth/login", false,
       R"({"password":"pw","username":"al"})", kAuth, 401, "Wrong username or password."},
      {"register", CALL(a.register_("al", "pw", std::nullopt)), "POST", "/api/v1/auth/register", false,
       R"({"invite_code":null,"password":"pw","username":"al"})", kAuth, 409,
       "That username is already taken."},
      {"key_challenge", CALL(a.key_challenge()), "POST", "/api/v1/auth/challenge", false, "",
       R"({"challenge":"c","server_id":"s"})", 404,
       "This server doesn't support Kestrune ID yet. It needs updating; you can still use a password "
       "account."},
      {"key_login",
       CALL(a.key_login(
           nlohmann::json{{"public_key", "k"}, {"challenge", "c"}, {"fingerprint", "f"}, {"signature", "s"}},
           nlohmann::json{{"username", "x"}, {"signature", "s2"}})),
       "POST", "/api/v1/auth/key", false,
       R"({"challenge":"c","fingerprint":"f","public_key":"k","signature":"s2","username":"x"})", kAuth, 409,
       "That name is already taken here. [409]"},
      {"refresh_token", CALL(a.refresh_token()), "POST", "/api/v1/auth/refresh", true, "", kAuth, 500,
       "token refresh failed: 500 Internal Server Error"},
      {"device_link_request", CALL(a.device_link_request(" al\n", "laptop")), "POST",
       "/api/v1/device-link/request", false, R"({"device":"laptop","username":"al"})", R"({"link_id":"L"})",
       405, "This server doesn't support signing in with another device yet. It needs updating."},
      {"device_link_qr", CALL(a.device_link_qr()), "POST", "/api/v1/device-link/qr", true, "",
       R"({"link_id":"L"})", 500, "Couldn't start the sign-in (500 Internal Server Error)."},
      {"link_identity", CALL(a.link_identity("k", "c", "f", "s", "r")), "POST", "/api/v1/identity/link", true,
       R"({"challenge":"c","fingerprint":"f","public_key":"k","recovery_key":"r","signature":"s"})", "", 403,
       "This account is banned."},
      {"get_vault", CALL(a.get_vault()), "GET", "/api/v1/identity/vault", true, "", "null", 500,
       "vault fetch failed: 500 Internal Server Error"},
      {"put_vault", CALL(a.put_vault(3, "b")), "PUT", "/api/v1/identity/vault", true,
       R"({"base_version":3,"blob":"b"})", R"({"version":4})", 500,
       "vault upload failed: 500 Internal Server Error"},
      {"list_users", CALL(a.list_users()), "GET", "/api/v1/users", true, "", "[]", 403,
       "error decoding response body"},
      {"get_user_avatar", CALL(a.get_user_avatar("u1")), "GET", "/api/v1/users/u1/avatar", false, "", "PNG",
       500, "avatar fetch failed: 500 Internal Server Error"},
      {"upload_user_avatar", CALL(a.upload_user_avatar("PNG", "image/png")), "POST", "/api/v1/me/avatar",
       true, kMultipart, "", 413, "upload avatar failed: 413 Payload Too Large"},
      {"update_profile_text", CALL(a.update_profile_text("t", "b")), "PATCH", "/api/v1/me", true,
       R"({"bio":"b","tagline":"t"})", "", 500, "Saving your profile failed: 500 Internal Server Error"},
      {"update_username", CALL(a.update_username("n")), "PATCH", "/api/v1/me", true, R"({"username":"n"})",
       "", 400, "Usernames must be 1 to 32 characters, on one line."},
      {"update_id_name", CALL(a.update_id_name("n")), "PATCH", "/api/v1/me", true, R"({"id_name":"n"})", "",
       500, "Saving your ID name failed: 500 Internal Server Error"},
      {"change_password", CALL(a.change_password("a", "b")), "POST", "/api/v1/me/password", true,
       R"({"current":"a","new_password":"b"})", R"({"token":"T"})", 422,
       "Passwords must be at least 8 characters."},
      // direct messages
      {"get_my_dm_key", CALL(a.get_my_dm_key()), "GET", "/api/v1/dm/keys/me", true, "",
       R"({"public_key":"p","backup":"b"})", 500, "dm key fetch failed: 500 Internal Server Error"},
      {"put_my_dm_key", CALL(a.put_my_dm_key("p", "b")), "PUT", "/api/v1/dm/keys/me", true,
       R"({"public_key":"p","backup":"b"})", "", 500, "dm key publish failed: 500 Internal Server Error"},
      {"list_dm_conversations", CALL(a.list_dm_conversations()), "GET", "/api/v1/dm/conversations", true, "",
       "[]", 500, "dm conversations failed: 500 Internal Server Error"},
      {"list_dms", CALL(a.list_dms("u2", std::nullopt)), "GET", "/api/v1/dm/u2/messages?limit=50", true, "",
       "[]", 500, "dm history failed: 500 Internal Server Error"},
      {"list_dms before", CALL(a.list_dms("u2", "m1")), "GET", "/api/v1/dm/u2/messages?limit=50&before=m1",
       true, "", "[]", 500, "dm history failed: 500 Internal Server Error"},
      {"send_dm", CALL(a.send_dm("u2", kSealed)), "POST", "/api/v1/dm/u2/messages", true, kSealedBody,
       R"({"id":"x"})", 409, "an encryption key changed \u2014 try again"},
      {"edit_dm", CALL(a.edit_dm("u2", "m1", kSealed)), "PATCH", "/api/v1/dm/u2/messages/m1", true,
       kSealedBody, "", 500, "server returned 500 Internal Server Error"},
      {"delete_dm", CALL(a.delete_dm("u2", "m1")), "DELETE", "/api/v1/dm/u2/messages/m1", true, "", "", 404,
       "delete failed: 404 Not Found"},
      {"mark_dm_read", CALL(a.mark_dm_read("u2")), "POST", "/api/v1/dm/u2/read", true, "", "", 404,
       "HTTP status client error (404 Not Found) for url ({url})"},
      {"set_dm_reactions set", CALL(a.set_dm_reactions("u2", "m1", kSealed)), "PUT",
       "/api/v1/dm/u2/messages/m1/reactions", true, kSealedBody, "", 409,
       "an encryption key changed \u2014 try again"},
      {"set_dm_reactions clear", CALL(a.set_dm_reactions("u2", "m1", std::nullopt)), "DELETE",
       "/api/v1/dm/u2/messages/m1/reactions", true, "", "", 500, "server returned 500 Internal Server Error"},
      // emoji, stickers, soundboard
      {"list_emojis", CALL(a.list_emojis()), "GET", "/api/v1/emojis", true, "", "[]", 500,
       "loading emojis failed: 500 Internal Server Error"},
      {"upload_emoji", CALL(a.upload_emoji("blob", "PNG", "image/png")), "POST", "/api/v1/emojis", true,
       kMultipart, kEmoji, 400, "upload failed: 400 Bad Request"},
      {"delete_emoji", CALL(a.delete_emoji("e1")), "DELETE", "/api/v1/emojis/e1", true, "", "", 404,
       "delete failed: 404 Not Found"},
      {"list_stickers", CALL(a.list_stickers()), "GET", "/api/v1/stickers", true, "", "[]", 500,
       "loading stickers failed: 500 Internal Server Error"},
      {"create_sticker_pack", CALL(a.create_sticker_pack("p")), "POST", "/api/v1/sticker-packs", true,
       R"({"name":"p"})", kPack, 400, "creating the pack failed: 400 Bad Request"},
      {"rename_sticker_pack", CALL(a.rename_sticker_pack("k", "n")), "PATCH", "/api/v1/sticker-packs/k", true,
       R"({"name":"n"})", "", 404, "renaming failed: 404 Not Found"},
      {"delete_sticker_pack", CALL(a.delete_sticker_pack("k")), "DELETE", "/api/v1/sticker-packs/k", true, "",
       "", 404, "delete failed: 404 Not Found"},
      {"reorder_sticker_packs", CALL(a.reorder_sticker_packs({"a", "b"})), "PATCH",
       "/api/v1/sticker-packs/reorder", true, R"({"ids":["a","b"]})", "", 400,
       "reordering failed: 400 Bad Request"},
      {"reorder_stickers", CALL(a.reorder_stickers("k", {"s"})), "PATCH", "/api/v1/sticker-packs/k/reorder",
       true, R"({"ids":["s"]})", "", 400, "reordering failed: 400 Bad Request"},
      {"upload_sticker", CALL(a.upload_sticker("k", "n", "PNG", "image/png")), "POST",
       "/api/v1/sticker-packs/k/stickers", true, kMultipart, kSticker, 413,
       "upload failed: 413 Payload Too Large"},
      {"update_sticker", CALL(a.update_sticker("s1", "n", std::nullopt)), "PATCH", "/api/v1/stickers/s1",
       true, R"({"name":"n","pack_id":null})", "", 400, "saving failed: 400 Bad Request"},
      {"delete_sticker", CALL(a.delete_sticker("s1")), "DELETE", "/api/v1/stickers/s1", true, "", "", 404,
       "delete failed: 404 Not Found"},
      {"export_sticker_pack", CALL(a.export_sticker_pack("k")), "GET", "/api/v1/sticker-packs/k/export", true,
       "", "ZIP", 404, "export failed: 404 Not Found"},
      {"import_sticker_pack", CALL(a.import_sticker_pack("n", "ZIP")), "POST", "/api/v1/sticker-packs/import",
       true, kMultipart, std::string(R"({"pack":)") + kPack + "}", 413, "That zip is too large (64 MB max)."},
      {"list_soundboard", CALL(a.list_soundboard()), "GET", "/api/v1/soundboard", true, "", "[]", 500,
       "error decoding response body"},
      {"upload_soundboard_clip", CALL(a.upload_soundboard_clip("n", "", "OGG", "audio/ogg")), "POST",
       "/api/v1/soundboard", true, kMultipart, kClip, 413,
       "upload soundboard clip failed: 413 Payload Too Large"},
      {"update_soundboard_clip", CALL(a.update_soundboard_clip("c", "n", "e")), "PATCH",
       "/api/v1/soundboard/c", true, R"({"emoji":"e","name":"n"})", kClip, 404,
       "update soundboard clip failed: 404 Not Found"},
      {"delete_soundboard_clip", CALL(a.delete_soundboard_clip("c")), "DELETE", "/api/v1/soundboard/c", true,
       "", "", 403, "delete soundboard clip failed: 403 Forbidden"},
      {"play_soundboard_clip", CALL(a.play_soundboard_clip("c")), "POST", "/api/v1/soundboard/c/play", true,
       "", "", 429, "play soundboard clip failed: 429 Too Many Requests"},
      // administration
      {"update_server_name", CALL(a.update_server_name("n")), "PATCH", "/api/v1/settings", true,
       R"({"name":"n"})", "", 403, "update name failed: 403 Forbidden"},
      {"update_max_upload_bytes", CALL(a.update_max_upload_bytes(1048576)), "PATCH", "/api/v1/settings", true,
       R"({"max_upload_bytes":1048576})", "", 422, "The limit must be between 1 MB and 1024 GB."},
      {"update_registration_mode", CALL(a.update_registration_mode("invite")), "PATCH", "/api/v1/settings",
       true, R"({"registration_mode":"invite"})", "", 403,
       "HTTP status client error (403 Forbidden) for url ({url})"},
      {"upload_server_avatar", CALL(a.upload_server_avatar("PNG", "image/png")), "POST",
       "/api/v1/settings/avatar", true, kMultipart, "", 500,
       "upload avatar failed: 500 Internal Server Error"},
      {"list_invites", CALL(a.list_invites()), "GET", "/api/v1/admin/invites", true, "", "[]", 403,
       "HTTP status client error (403 Forbidden) for url ({url})"},
      {"create_invite", CALL(a.create_invite(std::nullopt, std::nullopt)), "POST", "/api/v1/admin/invites",
       true, R"({"expires_in_hours":null,"max_uses":null})", kInvite, 403,
       "HTTP status client error (403 Forbidden) for url ({url})"},
      {"delete_invite", CALL(a.delete_invite("AB12")), "DELETE", "/api/v1/admin/invites/AB12", true, "", "",
       404, "HTTP status client error (404 Not Found) for url ({url})"},
      {"create_role", CALL(a.create_role("n", "#fff")), "POST", "/api/v1/roles", true,
       R"({"color":"#fff","name":"n"})", kRole, 403, "create role failed: 403 Forbidden"},
      {"update_role", CALL(a.update_role("r1", "n", "#fff", std::vector<std::string>{"b", "a"})), "PATCH",
       "/api/v1/roles/r1", true, R"({"color":"#fff","name":"n","permissions":["b","a"]})", kRole, 404,
       "update role failed: 404 Not Found"},
      {"update_role_colour_only", CALL(a.update_role("r1", std::nullopt, "#fff", std::nullopt)), "PATCH",
       "/api/v1/roles/r1", true, R"({"color":"#fff"})", kRole, 404, "update role failed: 404 Not Found"},
      {"delete_role", CALL(a.delete_role("r1")), "DELETE", "/api/v1/roles/r1", true, "", "", 403,
       "delete role failed: 403 Forbidden"},
      {"reorder_roles", CALL(a.reorder_roles({{"r1", 0}})), "PATCH", "/api/v1/roles/reorder", true,
       R"({"roles":[{"id":"r1","position":0}]})", "", 400, "reorder roles failed: 400 Bad Request"},
      {"assign_role", CALL(a.assign_role("r1", "u1")), "POST", "/api/v1/roles/r1/members", true,
       R"({"user_id":"u1"})", "", 403, "assign role failed: 403 Forbidden"},
      {"remove_role_member", CALL(a.remove_role_member("r1", "u1")), "DELETE", "/api/v1/roles/r1/members/u1",
       true, "", "", 404, "remove role member failed: 404 Not Found"},
      {"ban_user", CALL(a.ban_user("u1")), "POST", "/api/v1/users/u1/ban", true, "", "", 403,
       "ban user failed: 403 Forbidden"},
      {"unban_user", CALL(a.unban_user("u1")), "POST", "/api/v1/users/u1/unban", true, "", "", 403,
       "unban user failed: 403 Forbidden"},
      {"delete_user", CALL(a.delete_user("u1")), "DELETE", "/api/v1/users/u1", true, "", "", 404,
       "delete user failed: 404 Not Found"},
      {"reset_user_password", CALL(a.reset_user_password("u1", "pw")), "POST",
       "/api/v1/users/u1/reset_password", true, R"({"new_password":"pw"})", "", 500,
       "reset password failed: 500 Internal Server Error"},
  };
  return table;
}

// One fixture object serves the whole table, since GoogleTest creates one per TEST_F and there is
// a single test. Recorded requests therefore pile up over the rows, and last_request() finds the
// right one by taking the newest.
class Endpoints : public testing::ApiFixture {};

// Calls each row's method twice: once with a success answer, checking the request that was sent,
// and once with the failing status, checking the text. The checks are EXPECT and not ASSERT, so a
// broken row is reported and the rest still run.
TEST_F(Endpoints, RequestAnswerAndFailureOfEveryMethod) {
  const Api value = api();
  for (const Endpoint& e : endpoints()) {
    SCOPED_TRACE(e.name);
    // Routes are registered by path, so the query is cut off: "/api/v1/dm/u2/messages?limit=50"
    // gives "/api/v1/dm/u2/messages". Without a question mark find returns npos, and substr then
    // takes the whole target.
    const std::string path = e.target.substr(0, e.target.find('?'));
    // Routing also replaces the failing answer that an earlier row left on the same verb and path,
    // as "list_messages" does for "list_messages before".
    server_.route(e.method, path, Reply::json(e.ok, e.ok.empty() ? 204 : 200));
    EXPECT_EQ(run(e.call(value)), "ok");
    // Taken before the failing call below, whose request would otherwise be the newest.
    const testing::Request sent = last_request();
    EXPECT_EQ(sent.method, e.method);
    EXPECT_EQ(sent.target, e.target);
    if (e.auth)
      EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    else
      EXPECT_EQ(sent.header("authorization"), std::nullopt);
    // This test has to come first: e.body is null for these rows, and building a std::string_view
    // from a null pointer is undefined behaviour. The comparison is between pointers, not texts.
    if (e.body == kMultipart) {
      // value_or turns a missing header into "", which fails the check in place of reading an
      // empty optional. The boundary after the equals sign is left unchecked.
      EXPECT_TRUE(sent.header("content-type").value_or("").starts_with("multipart/form-data; boundary="));
    } else if (std::string_view(e.body).empty()) {
      EXPECT_EQ(sent.body, "");
      EXPECT_EQ(sent.header("content-type"), std::nullopt);
    } else {
      // DELETE rows can come here as well, since removing a reaction sends the emoji in its body.
      EXPECT_EQ(sent.body, e.body);
      EXPECT_EQ(sent.header("content-type"), "application/json");
    }

    // Replaces the success answer on the same route, so the second call gets the status with an
    // empty body. That leaves the method no server text to show, and it has to fall back on its
    // own wording.
    server_.route(e.method, path, Reply::status_only(e.fail_status));
    std::string expected = e.fail_text;
    // The server's address is not known when the row is written, so the row holds "{url}", five
    // characters long, and the full URL with its query goes in its place. The work is done on a
    // copy because the table is shared and const. Texts without the mark pass through unchanged.
    if (const size_t at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, "https://" + server_.address() + e.target);
    EXPECT_EQ(run(e.call(value)), expected);
  }
}

}  // namespace
}  // namespace kestrune::api
