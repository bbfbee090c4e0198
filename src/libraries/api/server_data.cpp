// Server data: settings, channels, categories, messages, reactions, pins,
// search, read marks, voice activity, streams, roles and own permissions.
#include <fmt/format.h>

#include "api/call.hpp"
#include "api/client.hpp"
#include "api/download.hpp"
#include "base/outside_name.hpp"
#include "models/channel.hpp"
#include "models/message.hpp"
#include "models/server_info.hpp"
#include "models/stream.hpp"

namespace kestrune::api {
using namespace call;
using nlohmann::json;

namespace {

// Ids in paths go through seg, here or at the call itself, so a new route should build on these
// two helpers or call seg instead of joining a raw id.
std::string channel_path(const std::string& channel_id) { return "/api/v1/channels/" + seg(channel_id); }
std::string message_path(const std::string& channel_id, const std::string& message_id) {
  return channel_path(channel_id) + "/messages/" + seg(message_id);
}
// An absent value becomes an explicit JSON null, so the key is still sent; an empty string stays
// "" and is a different value.
json nullable(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

const std::string kNoPermissionToSend = "You don't have permission to send messages here.";

// A 404 means the stream has no preview yet, which is no failure.
rt::Task<Result<std::optional<std::string>>> preview_of(Api api, std::string producer_id) {
  // Uses send instead of run because the status has to be seen before it is judged. `api` is a
  // parameter by value and so lives in the coroutine frame across the waits.
  KESTRUNE_CO_TRY(auto response, co_await send(api, get("/api/v1/streams/" + seg(producer_id) + "/preview")));
  // Must come before judge. The caller can tell three outcomes apart: an error, success with an
  // empty optional, and success with the preview's bytes.
  if (response.status() == 404) co_return std::nullopt;
  const Judge j = client_status();
  KESTRUNE_CO_TRY_VOID(co_await judge(j, response));
  KESTRUNE_CO_TRY(auto bytes, co_await body(response));
  co_return std::optional<std::string>(std::move(bytes));
}

}  // namespace

// Marked no_auth(), unlike the other requests built here, so it does not depend on being signed
// in.
Call<models::ServerInfo> Api::get_server_info() const {
  return run<models::ServerInfo>(*this, get("/api/v1/settings").no_auth(), unchecked());
}

// Passes kMaxListBody to run, as do the other lists that cover the whole server; requests for a
// single page, such as list_messages, leave that argument out.
Call<std::vector<models::Channel>> Api::list_channels() const {
  return run<std::vector<models::Channel>>(*this, get("/api/v1/channels"), unchecked(), kMaxListBody);
}

Call<models::Channel> Api::create_channel(std::string name, std::string kind,
                                          std::optional<std::string> category_id, bool is_private,
                                          std::string description) const {
  return run<models::Channel>(*this,
                              post("/api/v1/channels")
                                  .object({{"name", name},
                                           {"kind", kind},
                                           {"description", description},
                                           {"category_id", nullable(category_id)},
                                           {"private", is_private}}),
                              status("create channel failed: {}"));
}

// Sends no kind, so a channel's kind cannot be changed this way. The other four values go out on
// each call: a caller that wants to change only the name must pass the current description,
// category and privacy too. An empty category_id is sent as null, not left out.
Call<models::Channel> Api::update_channel(std::string channel_id, std::string name,
                                          std::optional<std::string> category_id, bool is_private,
                                          std::string description) const {
  return run<models::Channel>(*this,
                              patch(channel_path(channel_id))
                                  .object({{"name", name},
                                           {"description", description},
                                           {"category_id", nullable(category_id)},
                                           {"private", is_private}}),
                              status("update channel failed: {}"));
}

Call<void> Api::delete_channel(std::string channel_id) const {
  return run<void>(*this, del(channel_path(channel_id)), status("delete channel failed: {}"));
}

Call<void> Api::reorder_channels(std::vector<ChannelPosition> positions) const {
  // Starts as an array because a default json is null: an empty `positions` then sends [] and not
  // null.
  json list = json::array();
  for (const ChannelPosition& p : positions) list.push_back(sorted(p));
  return run<void>(*this, patch("/api/v1/channels/reorder").object({{"channels", list}}),
                   status("reorder channels failed: {}"));
}

Call<ChannelAccess> Api::channel_access(std::string channel_id) const {
  return run<ChannelAccess>(*this, get(channel_path(channel_id) + "/access"),
                            status("loading channel access failed: {}"));
}

// Both lists go out whole in the same record type that channel_access returns. To add one role, a
// caller loads the access, extends role_ids and passes the loaded user_ids back with it; an empty
// list is sent as an empty list.
Call<void> Api::set_channel_access(std::string channel_id, std::vector<std::string> role_ids,
                                   std::vector<std::string> user_ids) const {
  return run<void>(*this,
                   put(channel_path(channel_id) + "/access")
                       .record(ChannelAccess{std::move(role_ids), std::move(user_ids)}),
                   status("saving channel access failed: {}"));
}

Call<std::vector<models::Category>> Api::list_categories() const {
  return run<std::vector<models::Category>>(*this, get("/api/v1/categories"), unchecked(), kMaxListBody);
}

Call<models::Category> Api::create_category(std::string name) const {
  return run<models::Category>(*this, post("/api/v1/categories").object({{"name", name}}),
                               status("create category failed: {}"));
}

Call<models::Category> Api::update_category(std::string category_id, std::string name) const {
  return run<models::Category>(*this,
                               patch("/api/v1/categories/" + seg(category_id)).object({{"name", name}}),
                               status("update category failed: {}"));
}

Call<void> Api::delete_category(std::string category_id) const {
  return run<void>(*this, del("/api/v1/categories/" + seg(category_id)),
                   status("delete category failed: {}"));
}

Call<void> Api::reorder_categories(std::vector<std::pair<std::string, std::int64_t>> positions) const {
  json list = json::array();
  // As `list` is already an array, the braces append one object: the pair ("c1", 0) becomes
  // {"id":"c1","position":0}.
  for (const auto& [id, position] : positions) list.push_back({{"id", id}, {"position", position}});
  return run<void>(*this, patch("/api/v1/categories/reorder").object({{"categories", list}}),
                   status("reorder categories failed: {}"));
}

// Gives one page of at most kMessagePage messages. Older ones are reached by calling again with
// `before`; without it the parameter is left out of the query.
Call<std::vector<models::Message>> Api::list_messages(std::string channel_id,
                                                      std::optional<std::string> before) const {
  std::string path = channel_path(channel_id) + "/messages?limit=" + std::to_string(kMessagePage);
  // form_component is used here because the value stands in the query, whereas the channel id is a
  // path segment and goes through seg.
  if (before) path += "&before=" + net::form_component(*before);
  return run<std::vector<models::Message>>(*this, get(std::move(path)), unchecked());
}

// The text's length is not checked here; the sentence about 4000 characters appears when the
// server answers 413. Statuses outside the table fall back to the general "sending failed" form.
Call<models::Message> Api::send_message(std::string channel_id, std::string text,
                                        std::optional<std::string> reply_to_id) const {
  return run<models::Message>(
      *this,
      post(channel_path(channel_id) + "/messages")
          .object({{"content", text}, {"reply_to_id", nullable(reply_to_id)}}),
      status("sending failed: {}",
             {{403, kNoPermissionToSend}, {413, "That message is too long (4000 characters max)."}}));
}

// Posts to the same route as send_message. The content key is still present, as an empty string,
// and sticker_id carries the message.
Call<models::Message> Api::send_sticker(std::string channel_id, std::string sticker_id,
                                        std::optional<std::string> reply_to_id) const {
  return run<models::Message>(
      *this,
      post(channel_path(channel_id) + "/messages")
          .object({{"content", ""}, {"sticker_id", sticker_id}, {"reply_to_id", nullable(reply_to_id)}}),
      status("sending failed: {}",
             {{400, "That sticker isn't available anymore."}, {403, kNoPermissionToSend}}));
}

namespace {

// The file's name inside the sentences: it may come from anyone, so it is
// isolated and cannot reorder them.
Judge upload_judge(const std::string& file_name) {
  // Both sentences below use this isolated form; file_name itself must not be put into them.
  const std::string name = base::outside_name::isolated(file_name);
  // The doubled braces come out of fmt::format as a plain {}, which is the placeholder status
  // expects. Single braces would be taken as a second argument of this call.
  return status(fmt::format("Couldn't upload \u201c{}\u201d: {{}}", name),
                {{403, "You don't have permission to send files here."},
                 {413, fmt::format("\u201c{}\u201d is larger than this server's upload limit.", name)}});
}

// A free coroutine: it holds its own copy of the Api while it runs.
Call<UploadedAttachment> upload_file(Api api, Request request, std::string file_name) {
  // file_name is not moved here because the error branch below still needs it after the wait.
  auto stored = co_await run<UploadedAttachment>(std::move(api), std::move(request), upload_judge(file_name));
  // A file that changed during the upload is a local error, not an answer with a status, so the
  // sentences of upload_judge do not cover it. The file's name is added here for this one error;
  // others are returned as run gave them.
  if (!stored && stored.error() == net::file_changed_error())
    co_return std::unexpected(stored.error().prefixed(
        fmt::format("Couldn't upload \u201c{}\u201d: ", base::outside_name::isolated(file_name))));
  co_return stored;
}

}  // namespace

// The bytes are already in memory and cannot change during the upload, so this overload calls run
// directly and needs no check for a changed file.
Call<UploadedAttachment> Api::upload_attachment(std::string channel_id, std::string file_name,
                                                std::string content_type, std::string bytes) const {
  Judge judge = upload_judge(file_name);
  return run<UploadedAttachment>(*this,
                                 post(channel_path(channel_id) + "/attachments")
                                     .multipart({file_part(file_name, content_type, std::move(bytes))}),
                                 std::move(judge));
}

Call<UploadedAttachment> Api::upload_attachment(std::string channel_id, std::string file_name,
                                                std::string content_type, net::FileBody file) const {
  // Built first because file_part still reads file_name, which the next statement moves away.
  auto request = post(channel_path(channel_id) + "/attachments")
                     .multipart({file_part(file_name, content_type, std::move(file))});
  return upload_file(*this, std::move(request), std::move(file_name));
}

// Second half of a two-step send: upload_attachment stores the file, and its result is passed in
// here so that the message can refer to it by path and name. This request carries no reply_to_id,
// so an attachment is not sent as a reply.
Call<models::Message> Api::send_message_with_attachment(std::string channel_id, std::string text,
                                                        UploadedAttachment attachment) const {
  return run<models::Message>(*this,
                              post(channel_path(channel_id) + "/messages")
                                  .object({{"content", text},
                                           {"attachment_path", attachment.path},
                                           {"attachment_name", attachment.name}}),
                              status("sending the attachment failed: {}"));
}

Call<void> Api::edit_message(std::string channel_id, std::string message_id, std::string text) const {
  return run<void>(
      *this, patch(message_path(channel_id, message_id)).object({{"content", text}}),
      status("edit message failed: {}", {{413, "That message is too long (4000 characters max)."}}));
}

Call<void> Api::delete_message(std::string channel_id, std::string message_id) const {
  return run<void>(*this, del(message_path(channel_id, message_id)), status("delete message failed: {}"));
}

// Adding and removing share one route and differ in the method only. The emoji travels in the JSON
// body in both cases, so the DELETE request has a body as well.
Call<void> Api::set_reaction(std::string channel_id, std::string message_id, std::string emoji,
                             bool add) const {
  return run<void>(
      *this,
      (add ? put : del)(message_path(channel_id, message_id) + "/reactions").object({{"emoji", emoji}}),
      status("reaction failed: {}"));
}

Call<std::vector<models::Message>> Api::list_pins(std::string channel_id) const {
  return run<std::vector<models::Message>>(*this, get(channel_path(channel_id) + "/pins"), client_status());
}

// The method alone says whether to pin or unpin, and no body is sent. The limit of 50 is not
// counted here; a 409 answer brings up that sentence.
Call<void> Api::set_pinned(std::string channel_id, std::string message_id, bool pinned) const {
  return run<void>(
      *this, (pinned ? put : del)(message_path(channel_id, message_id) + "/pin"),
      status("Pinning failed: {}", {{403, "You don't have permission to pin messages."},
                                    {409, "This channel already has the maximum of 50 pinned messages."}}));
}

Call<std::vector<models::Message>> Api::search_messages(std::string text, std::uint64_t offset,
                                                        std::optional<std::string> channel_id) const {
  // The pairs are handed over as they are, and form_query builds the query string from them.
  // Encoding the text here as well would encode it twice.
  std::vector<std::pair<std::string, std::string>> query = {{"q", text}, {"offset", std::to_string(offset)}};
  // Left out, not sent empty, when the search is not tied to one channel.
  if (channel_id) query.emplace_back("channel_id", *channel_id);
  return run<std::vector<models::Message>>(*this, get("/api/v1/search?" + net::form_query(query)),
                                           status("{}"));
}

// Uses nothing of this Api: the URL alone decides which server and client are used, in
// media_proxy::get. With the fixed bound of 1024 << 30 bytes, a refusal reads "the server sent
// more than 1024 GB".
Call<void> Api::download_to_file(std::string url, std::filesystem::path destination,
                                 Progress progress) const {
  return download::media_to_file(std::move(url), std::move(destination), download::kMaxServerFileBytes,
                                 std::move(progress));
}

Call<void> Api::mark_channel_read(std::string channel_id) const {
  return run<void>(*this, post(channel_path(channel_id) + "/read"), status("mark channel read failed: {}"));
}

Call<std::vector<std::string>> Api::list_unread_channels() const {
  return run<std::vector<std::string>>(*this, get("/api/v1/channels/unread"),
                                       status("list unread channels failed: {}"), kMaxListBody);
}

Call<std::vector<MentionCount>> Api::list_unread_mentions() const {
  return run<std::vector<MentionCount>>(*this, get("/api/v1/channels/mentions"), client_status(),
                                        kMaxListBody);
}

Call<std::vector<VoiceActivity>> Api::list_voice_activity() const {
  return run<std::vector<VoiceActivity>>(*this, get("/api/v1/voice/activity"), client_status(), kMaxListBody);
}

Call<std::vector<models::LiveStream>> Api::list_streams() const {
  return run<std::vector<models::LiveStream>>(*this, get("/api/v1/streams"), client_status(), kMaxListBody);
}

// Hands a copy of this Api to preview_of, so the task does not depend on this object staying
// alive.
Call<std::optional<std::string>> Api::get_stream_preview(std::string producer_id) const {
  return preview_of(*this, std::move(producer_id));
}

Call<std::vector<models::Role>> Api::list_roles() const {
  return run<std::vector<models::Role>>(*this, get("/api/v1/roles"), unchecked(), kMaxListBody);
}

// The route is built from user_id and nothing here compares it with the signed-in user, so the
// caller has to pass its own id to get its own permissions.
Call<std::vector<std::string>> Api::get_my_permissions(std::string user_id) const {
  return run<std::vector<std::string>>(*this, get("/api/v1/users/" + seg(user_id) + "/permissions"),
                                       unchecked());
}

}  // namespace kestrune::api
