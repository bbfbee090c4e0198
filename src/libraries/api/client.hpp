#pragma once
// api::Api, the REST client of one server: its address and an optional
// bearer token. A plain value, built where a call is made; each method sends
// one request through the server's pooled HTTP client (tls::http_client) to
// tls::base_url(address) + "/api/v1/...", judges the status and decodes.
//
// Ids and codes placed in paths are percent-encoded as one path segment, so
// a "/", "?", "#" or ".." inside one cannot retarget an authenticated request;
// the server's own UUIDs and invite codes pass unchanged.
//
// Failures every method shares: "error sending request for url (<url>)"
// (a request that stalls for 60 s included), "request or response body
// error", "The server's answer is too large to read (more than 8 MiB)." for
// an answer read whole (call::kMaxRecordBody; 64 MiB for the server's whole
// lists, call::kMaxListBody), "error decoding response body", and "builder
// error" for a multipart content type that is not a media type.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/answers.hpp"
#include "base/error.hpp"
#include "net/file_body.hpp"
#include "rt/task.hpp"

namespace kestrune::net {
class HttpResponse;
struct HttpRequest;
}  // namespace kestrune::net

namespace kestrune::api {

// The messages of one page of a channel's history (`Api::list_messages`).
inline constexpr std::size_t kMessagePage = 50;

template <class T>
using Call = rt::Task<Result<T>>;

// Progress of a download: bytes written so far and the declared length.
using Progress = std::function<void(std::uint64_t written, std::optional<std::uint64_t> total)>;

struct Api {
  std::string address;
  std::optional<std::string> token;

  [[nodiscard]] static Api create(std::string address) { return Api{std::move(address), std::nullopt}; }

  // The answer unchanged when 2xx, else its body text, or "<context>: <status>"
  // when the body is empty.
  [[nodiscard]] static rt::Task<Result<net::HttpResponse>> checked(net::HttpResponse answer,
                                                                   std::string context);

  // ---- probe and websockets ----
  // tls::ensure for the address (first contact pins a self-signed
  // certificate, records a publicly valid one, or falls back to plain HTTP),
  // then GET /health within 5 s: "unhealthy: <status>" outside 2xx.
  [[nodiscard]] Call<void> health() const;
  // The websocket upgrade request for a path starting with "/".
  [[nodiscard]] Result<WsRequest> ws_request_for(std::string_view path) const;

  // ---- server data ----
  [[nodiscard]] Call<models::ServerInfo> get_server_info() const;
  [[nodiscard]] Call<std::vector<models::Channel>> list_channels() const;
  [[nodiscard]] Call<models::Channel> create_channel(std::string name, std::string kind,
                                                     std::optional<std::string> category_id, bool is_private,
                                                     std::string description) const;
  [[nodiscard]] Call<models::Channel> update_channel(std::string channel_id, std::string name,
                                                     std::optional<std::string> category_id, bool is_private,
                                                     std::string description) const;
  [[nodiscard]] Call<void> delete_channel(std::string channel_id) const;
  [[nodiscard]] Call<void> reorder_channels(std::vector<ChannelPosition> positions) const;
  [[nodiscard]] Call<ChannelAccess> channel_access(std::string channel_id) const;
  [[nodiscard]] Call<void> set_channel_access(std::string channel_id, std::vector<std::string> role_ids,
                                              std::vector<std::string> user_ids) const;
  [[nodiscard]] Call<std::vector<models::Category>> list_categories() const;
  [[nodiscard]] Call<models::Category> create_category(std::string name) const;
  [[nodiscard]] Call<models::Category> update_category(std::string category_id, std::string name) const;
  [[nodiscard]] Call<void> delete_category(std::string category_id) const;
  [[nodiscard]] Call<void> reorder_categories(
      std::vector<std::pair<std::string, std::int64_t>> positions) const;
  [[nodiscard]] Call<std::vector<models::Message>> list_messages(std::string channel_id,
                                                                 std::optional<std::string> before) const;
  [[nodiscard]] Call<models::Message> send_message(std::string channel_id, std::string text,
                                                   std::optional<std::string> reply_to_id) const;
  [[nodiscard]] Call<models::Message> send_sticker(std::string channel_id, std::string sticker_id,
                                                   std::optional<std::string> reply_to_id) const;
  [[nodiscard]] Call<UploadedAttachment> upload_attachment(std::string channel_id, std::string file_name,
                                                           std::string content_type, std::string bytes) const;
  // The same with the bytes streamed from an open file; a file that changes
  // size meanwhile fails with "Couldn't upload “name”: the file changed while
  // it was being sent".
  [[nodiscard]] Call<UploadedAttachment> upload_attachment(std::string channel_id, std::string file_name,
                                                           std::string content_type,
                                                           net::FileBody file) const;
  [[nodiscard]] Call<models::Message> send_message_with_attachment(std::string channel_id, std::string text,
                                                                   UploadedAttachment attachment) const;
  [[nodiscard]] Call<void> edit_message(std::string channel_id, std::string message_id,
                                        std::string text) const;
  [[nodiscard]] Call<void> delete_message(std::string channel_id, std::string message_id) const;
  [[nodiscard]] Call<void> set_reaction(std::string channel_id, std::string message_id, std::string emoji,
                                        bool add) const;
  [[nodiscard]] Call<std::vector<models::Message>> list_pins(std::string channel_id) const;
  [[nodiscard]] Call<void> set_pinned(std::string channel_id, std::string message_id, bool pinned) const;
  [[nodiscard]] Call<std::vector<models::Message>> search_messages(
      std::string text, std::uint64_t offset, std::optional<std::string> channel_id) const;
  // Streams a media or web URL (api::media_proxy::get) into `destination`, written
  // beside it first and renamed on success: a failure never leaves a partial
  // file and never removes a file that was there before.
  [[nodiscard]] Call<void> download_to_file(std::string url, std::filesystem::path destination,
                                            Progress progress) const;
  [[nodiscard]] Call<void> mark_channel_read(std::string channel_id) const;
  [[nodiscard]] Call<std::vector<std::string>> list_unread_channels() const;
  [[nodiscard]] Call<std::vector<MentionCount>> list_unread_mentions() const;
  [[nodiscard]] Call<std::vector<VoiceActivity>> list_voice_activity() const;
  [[nodiscard]] Call<std::vector<models::LiveStream>> list_streams() const;
  // The preview's JPEG bytes; none when the server has none (404).
  [[nodiscard]] Call<std::optional<std::string>> get_stream_preview(std::string producer_id) const;
  [[nodiscard]] Call<std::vector<models::Role>> list_roles() const;
  [[nodiscard]] Call<std::vector<std::string>> get_my_permissions(std::string user_id) const;

  // ---- accounts, identity, device link ----
  [[nodiscard]] Call<models::AuthResponse> login(std::string username, std::string password) const;
  [[nodiscard]] Call<models::AuthResponse> register_(std::string username, std::string password,
                                                     std::optional<std::string> invite_code) const;
  [[nodiscard]] Call<KeyChallenge> key_challenge() const;
  // `login` carries public_key, challenge, fingerprint and signature; the
  // members of `extra` are added after them and replace same-named ones.
  [[nodiscard]] rt::Task<std::expected<models::AuthResponse, KeyLoginError>> key_login(
      nlohmann::json login, std::optional<nlohmann::json> extra) const;
  [[nodiscard]] Call<RefreshOutcome> refresh_token() const;
  // Sends a prepared device-link start and reads the `link_id` of its session.
  [[nodiscard]] Call<std::string> device_link(net::HttpRequest request) const;
  [[nodiscard]] Call<std::string> device_link_request(std::string username, std::string device) const;
  [[nodiscard]] Call<std::string> device_link_qr() const;
  [[nodiscard]] Call<void> link_identity(std::string public_key, std::string challenge,
                                         std::string fingerprint, std::string signature,
                                         std::string recovery_key) const;
  [[nodiscard]] Call<std::optional<VaultBlob>> get_vault() const;
  [[nodiscard]] Call<VaultPut> put_vault(std::int64_t base_version, std::string blob) const;
  [[nodiscard]] Call<std::vector<models::UserEntry>> list_users() const;
  // Nothing when the user has no avatar (404).
  [[nodiscard]] Call<std::optional<std::string>> get_user_avatar(std::string user_id) const;
  [[nodiscard]] Call<void> upload_user_avatar(std::string bytes, std::string content_type) const;
  [[nodiscard]] Call<void> update_profile_text(std::string tagline, std::string bio) const;
  [[nodiscard]] Call<void> update_username(std::string username) const;
  [[nodiscard]] Call<void> update_id_name(std::string id_name) const;
  // The new session token; none when a successful answer carries no readable one.
  [[nodiscard]] Call<std::optional<std::string>> change_password(std::string current,
                                                                 std::string new_password) const;

  // ---- direct messages ----
  [[nodiscard]] Call<std::optional<DmKey>> get_my_dm_key() const;
  [[nodiscard]] Call<void> put_my_dm_key(std::string public_key, std::string backup) const;
  [[nodiscard]] Call<std::vector<DmConversationEntry>> list_dm_conversations() const;
  [[nodiscard]] Call<std::vector<nlohmann::json>> list_dms(std::string peer_id,
                                                           std::optional<std::string> before) const;
  [[nodiscard]] rt::Task<std::expected<nlohmann::json, DmSendError>> send_dm(std::string peer_id,
                                                                             Sealed sealed) const;
  [[nodiscard]] rt::Task<std::expected<void, DmSendError>> edit_dm(std::string peer_id,
                                                                   std::string message_id,
                                                                   Sealed sealed) const;
  [[nodiscard]] Call<void> delete_dm(std::string peer_id, std::string message_id) const;
  [[nodiscard]] Call<void> mark_dm_read(std::string peer_id) const;
  [[nodiscard]] rt::Task<std::expected<void, DmSendError>> set_dm_reactions(
      std::string peer_id, std::string message_id, std::optional<Sealed> reaction) const;

  // ---- emoji, stickers, soundboard ----
  [[nodiscard]] Call<std::vector<models::CustomEmoji>> list_emojis() const;
  [[nodiscard]] Call<models::CustomEmoji> upload_emoji(std::string name, std::string bytes,
                                                       std::string content_type) const;
  [[nodiscard]] Call<void> delete_emoji(std::string emoji_id) const;
  [[nodiscard]] Call<std::vector<models::StickerPack>> list_stickers() const;
  [[nodiscard]] Call<models::StickerPack> create_sticker_pack(std::string name) const;
  [[nodiscard]] Call<void> rename_sticker_pack(std::string pack_id, std::string name) const;
  [[nodiscard]] Call<void> delete_sticker_pack(std::string pack_id) const;
  [[nodiscard]] Call<void> reorder_sticker_packs(std::vector<std::string> pack_ids) const;
  [[nodiscard]] Call<void> reorder_stickers(std::string pack_id, std::vector<std::string> sticker_ids) const;
  [[nodiscard]] Call<models::Sticker> upload_sticker(std::string pack_id, std::string name, std::string bytes,
                                                     std::string content_type) const;
  // Both keys always go out, a null one leaving that field as it is.
  [[nodiscard]] Call<void> update_sticker(std::string sticker_id, std::optional<std::string> name,
                                          std::optional<std::string> pack_id) const;
  [[nodiscard]] Call<void> delete_sticker(std::string sticker_id) const;
  [[nodiscard]] Call<std::string> export_sticker_pack(std::string pack_id) const;
  // The same archive streamed into `destination` (written beside it, renamed
  // once complete, so a failure leaves an existing file as it was); the number
  // of bytes written.
  [[nodiscard]] Call<std::uint64_t> export_sticker_pack_to(std::string pack_id,
                                                           std::filesystem::path destination) const;
  [[nodiscard]] Call<StickerImport> import_sticker_pack(std::string name, std::string zip) const;
  [[nodiscard]] Call<std::vector<models::SoundboardClip>> list_soundboard() const;
  [[nodiscard]] Call<models::SoundboardClip> upload_soundboard_clip(std::string name, std::string emoji,
                                                                    std::string bytes,
                                                                    std::string content_type) const;
  [[nodiscard]] Call<models::SoundboardClip> update_soundboard_clip(std::string clip_id, std::string name,
                                                                    std::string emoji) const;
  [[nodiscard]] Call<void> delete_soundboard_clip(std::string clip_id) const;
  [[nodiscard]] Call<void> play_soundboard_clip(std::string clip_id) const;

  // ---- server administration ----
  [[nodiscard]] Call<void> update_server_name(std::string name) const;
  [[nodiscard]] Call<void> update_max_upload_bytes(std::uint64_t limit) const;
  [[nodiscard]] Call<void> update_registration_mode(std::string mode) const;
  [[nodiscard]] Call<void> upload_server_avatar(std::string bytes, std::string content_type) const;
  // `head`, when given, receives the first `head_count` invites of a long
  // list; the whole list is decoded once the task it gives ends (call::run_list).
  [[nodiscard]] Call<std::vector<models::Invite>> list_invites(
      std::function<rt::Task<void>(std::vector<models::Invite>)> head = {}, std::size_t head_count = 0) const;
  [[nodiscard]] Call<models::Invite> create_invite(std::optional<std::int64_t> max_uses,
                                                   std::optional<std::int64_t> expires_in_hours) const;
  [[nodiscard]] Call<void> delete_invite(std::string code) const;
  // Streams the database backup into `destination` (written beside it, renamed
  // on success); the number of bytes written.
  [[nodiscard]] Call<std::uint64_t> download_backup(std::filesystem::path destination) const;
  [[nodiscard]] Call<models::Role> create_role(std::string name, std::string color) const;
  // Sends only the fields given: what the user left alone stays as others set it.
  [[nodiscard]] Call<models::Role> update_role(std::string role_id, std::optional<std::string> name,
                                               std::optional<std::string> color,
                                               std::optional<std::vector<std::string>> permissions) const;
  [[nodiscard]] Call<void> delete_role(std::string role_id) const;
  [[nodiscard]] Call<void> reorder_roles(std::vector<std::pair<std::string, std::int64_t>> positions) const;
  [[nodiscard]] Call<void> assign_role(std::string role_id, std::string user_id) const;
  [[nodiscard]] Call<void> remove_role_member(std::string role_id, std::string user_id) const;
  [[nodiscard]] Call<void> ban_user(std::string user_id) const;
  [[nodiscard]] Call<void> unban_user(std::string user_id) const;
  [[nodiscard]] Call<void> delete_user(std::string user_id) const;
  [[nodiscard]] Call<void> reset_user_password(std::string user_id, std::string new_password) const;
};

// One sentence for a failed sign-in style answer (reads its body).
[[nodiscard]] rt::Task<std::string> auth_error(net::HttpResponse& answer, std::string context);

// The JSON body of a sealed direct message: its four texts, members sorted.
[[nodiscard]] std::string sealed_json(const Sealed& sealed);

}  // namespace kestrune::api
