// A text channel's messages: history pages, sending (text, replies,
// stickers, attachments), edits, deletes, reactions, pins, read marks,
// uploads and search. Every change is pushed to the event sockets.

#include "support/test_server/impl.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace kestrune::testing::test_server {
namespace {

using Impl = TestServer::Impl;

// The page size when a request gives no limit. A request may ask for up to 100.
constexpr std::size_t kPageSize = 50;
constexpr std::size_t kSearchPage = 25;
// Counted in code points by characters(), not in bytes, so 4000 emoji of four bytes each still
// fit.
constexpr std::size_t kMaxCharacters = 4000;
constexpr std::size_t kMaxPins = 50;
constexpr std::size_t kMaxReactions = 20;       // distinct emoji on one message
// 256 MiB, or 268,435,456 bytes. The seeded files are not counted, because stored_bytes grows in
// upload().
constexpr std::size_t kMaxStored = 256u << 20;  // uploads kept in memory in all

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "é👍" is 2 +
// 4 = 6 bytes but gives 2. An emoji built from several code points counts once for each of them.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Asks the member's roles in the world, not the account's "admin" or "member" text. The list is
// built anew on each call, so a role change counts from the next request.
bool holds(const Impl& impl, const models::UserEntry& who, std::string_view permission) {
  const auto names = impl.world.permissions_of(who);
  return std::find(names.begin(), names.end(), permission) != names.end();
}

// The text channel a request names when the member may see it.
const models::Channel* text_channel(const Impl& impl, const Request& r, const models::UserEntry& me) {
  // Segment 3 is the channel id: "/api/v1/channels/<id>/..." splits into api, v1, channels, <id>.
  // The handlers for a single message read its id from segment 5 in the same way.
  const models::Channel* channel = impl.world.channel(segments(r)[3]);
  // An unknown id, a voice channel and a channel the member may not see give the same null, which
  // the handlers answer with 404. A member cannot tell a hidden channel from one that does not
  // exist.
  return channel && channel->kind == "text" && impl.can_see(me, *channel) ? channel : nullptr;
}

// Gives a page of messages, oldest first, that ends just before the message named by "before", or
// at the newest message without it.
Reply page(Impl& impl, const Request& r, const models::UserEntry& me) {
  const models::Channel* channel = text_channel(impl, r, me);
  if (!channel) return Reply::status_only(404);
  std::size_t limit = kPageSize;
  if (auto text = query_value(r, "limit")) {
    try {
      // Out-of-range numbers are pulled in rather than refused: 0 becomes 1 and 500 becomes 100.
      // stoul throws for text without a number, which turns into the 400 below.
      limit = std::clamp<std::size_t>(std::stoul(*text), 1, 100);
    } catch (const std::exception&) {
      return Reply::text("limit must be a number", 400);
    }
  }
  // operator[] makes an empty list for a channel nobody has written in, such as the seeded extra
  // ones, so the reply is an empty page and not an error.
  const auto& history = impl.world.messages[channel->id];
  std::size_t end = history.size();
  if (auto before = query_value(r, "before")) {
    // Deleted messages keep their place, so paging from one still works.
    auto at = std::find_if(history.begin(), history.end(), [&](const auto& m) { return m.id == *before; });
    if (at == history.end()) return Reply::text("no such message", 404);
    // end is exclusive, so the named message itself is not sent again.
    end = static_cast<std::size_t>(at - history.begin());
  }
  std::vector<models::Message> out;
  // Walks back from end with i one past the candidate, so the unsigned counter stops at 0 without
  // wrapping. Deleted messages do not use up the limit. With 120 messages, none deleted, and a
  // limit of 50 this takes indexes 119 down to 70; "before" naming message 70 then gives 69 down
  // to 20.
  for (std::size_t i = end; i > 0 && out.size() < limit; --i)
    if (!impl.deleted.contains(history[i - 1].id)) out.push_back(history[i - 1]);
  std::reverse(out.begin(), out.end());
  return json_reply(out);
}

// Copies the quoted message's author, text and attachment name at this moment, so a later edit of
// it does not change the preview. An id that is not found still gives a preview, holding just the
// id.
std::optional<models::ReplyPreview> reply_preview(Impl& impl, const std::string& channel_id,
                                                  const nlohmann::json& body) {
  const auto id = text_of(body, "reply_to_id");
  if (!id) return std::nullopt;
  models::ReplyPreview preview;
  preview.id = *id;
  if (const models::Message* quoted = impl.find_message(channel_id, *id)) {
    preview.author_id = quoted->author_id;
    preview.author_name = quoted->author_name;
    preview.content = quoted->content;
    preview.attachment_name = quoted->attachment_name;
    if (quoted->sticker) preview.sticker_name = quoted->sticker->name;
  }
  return preview;
}

// Checks everything first and changes the world only in post(), so a refused request leaves
// nothing behind. The reply is the finished message with its id and time.
Reply send(Impl& impl, const Request& r, const models::UserEntry& me) {
  const models::Channel* channel = text_channel(impl, r, me);
  if (!channel) return Reply::status_only(404);
  if (!holds(impl, me, "send_messages")) return Reply::status_only(403);
  const auto body = object_body(r);
  if (!body) return Reply::text("the body must be a JSON object", 400);
  models::Message m;
  m.content = text_of(*body, "content").value_or("");
  if (characters(m.content) > kMaxCharacters) return Reply::status_only(413);
  // The request gives only an id. The name is taken from the world's packs, and an id in none of
  // them is refused.
  if (auto sticker_id = text_of(*body, "sticker_id")) {
    for (const auto& pack : impl.world.sticker_packs) {
      for (const auto& sticker : pack.stickers)
        if (sticker.id == *sticker_id) m.sticker = models::MessageSticker{sticker.id, sticker.name, false};
    }
    if (!m.sticker) return Reply::status_only(400);
  }
  // The path must be one that the server already holds, as returned by upload(). The size is read
  // from the stored bytes, not from the request.
  if (auto path = text_of(*body, "attachment_path")) {
    auto file = impl.world.files.find(*path);
    if (file == impl.world.files.end()) return Reply::text("no such upload", 400);
    m.attachment_path = *path;
    m.attachment_name = text_of(*body, "attachment_name").value_or(*path);
    m.attachment_size = static_cast<std::int64_t>(file->second.bytes->size());
  }
  // Tested after the sticker and the attachment are resolved, because either of them makes a
  // message without text valid.
  if (m.content.empty() && !m.sticker && !m.attachment_path) return Reply::text("the message is empty", 400);
  m.id = impl.dice.uuid();
  m.channel_id = channel->id;
  m.author_id = me.id;
  m.author_name = me.username;
  m.created_at = now_text();
  m.reply_to = reply_preview(impl, channel->id, *body);
  // The text keeps "@everyone" either way. The flag is set only for members allowed to mention
  // everyone.
  m.mentions_everyone =
      m.content.find("@everyone") != std::string::npos && holds(impl, me, "mention_everyone");
  impl.post(m);
  return json_reply(m);
}

Reply edit(Impl& impl, const Request& r, const models::UserEntry& me) {
  const models::Channel* channel = text_channel(impl, r, me);
  models::Message* m = channel ? impl.find_message(channel->id, segments(r)[5]) : nullptr;
  if (!m) return Reply::status_only(404);
  // Only the author may edit; the permission to delete others' messages does not help here. A
  // sticker message has no text to change and is refused even to its author.
  if (m->author_id != me.id || m->sticker) return Reply::status_only(403);
  const auto body = object_body(r);
  const auto content = body ? text_of(*body, "content") : std::nullopt;
  if (!content || content->empty()) return Reply::text("the new text is missing", 400);
  if (characters(*content) > kMaxCharacters) return Reply::status_only(413);
  m->content = *content;
  m->edited_at = now_text();
  // Worked out again from the new text, so an edit can both set and clear the mention.
  m->mentions_everyone =
      content->find("@everyone") != std::string::npos && holds(impl, me, "mention_everyone");
  impl.broadcast(models::MessageEdited{m->id, m->channel_id, m->content, m->edited_at, m->mentions_everyone});
  return Reply::status_only(200);
}

Reply remove(Impl& impl, const Request& r, const models::UserEntry& me) {
  const models::Channel* channel = text_channel(impl, r, me);
  models::Message* m = channel ? impl.find_message(channel->id, segments(r)[5]) : nullptr;
  if (!m) return Reply::status_only(404);
  // Authors may delete their own messages without a permission; for others' messages
  // delete_messages is needed.
  if (m->author_id != me.id && !holds(impl, me, "delete_messages")) return Reply::status_only(403);
  // The message stays in the history and its id goes into the deleted set. Code that lists or
  // counts messages must check that set, as page(), pins(), pin() and search() do.
  impl.deleted.insert(m->id);
  impl.broadcast(models::MessageDeleted{m->id, m->channel_id});
  return Reply::status_only(200);
}

// Serves both adding and removing. Repeating a request that is already fulfilled answers 200
// without an event, so clients hear only of real changes.
Reply react(Impl& impl, const Request& r, const models::UserEntry& me, bool add) {
  const models::Channel* channel = text_channel(impl, r, me);
  models::Message* m = channel ? impl.find_message(channel->id, segments(r)[5]) : nullptr;
  if (!m) return Reply::status_only(404);
  const auto body = object_body(r);
  const auto emoji = body ? text_of(*body, "emoji") : std::nullopt;
  if (!emoji || emoji->empty()) return Reply::text("the emoji is missing", 400);
  auto& reactions = m->reactions;
  auto found =
      std::find_if(reactions.begin(), reactions.end(), [&](const auto& x) { return x.emoji == *emoji; });
  if (add) {
    if (found == reactions.end()) {
      // The limit is on distinct emoji. With 20 on the message a new one gets 409, while joining
      // one of the 20 still works.
      if (reactions.size() >= kMaxReactions) return Reply::status_only(409);
      // Inserting may move the list's storage and make the old iterator invalid, so found is set
      // to the one insert returns.
      found = reactions.insert(reactions.end(), models::Reaction{*emoji, {}});
    }
    if (std::find(found->user_ids.begin(), found->user_ids.end(), me.id) != found->user_ids.end())
      return Reply::status_only(200);
    found->user_ids.push_back(me.id);
    impl.broadcast(models::ReactionAdded{{m->id, m->channel_id, *emoji, me.id}});
    return Reply::status_only(200);
  }
  // The order of the two tests matters: found may be dereferenced only once it is known not to be
  // the end. std::erase gives the number removed, and 0 means the member had not reacted.
  if (found == reactions.end() || std::erase(found->user_ids, me.id) == 0) return Reply::status_only(200);
  // An emoji without members is dropped, which frees its place under the limit. The event below
  // uses the emoji from the request, since found is no longer valid here.
  if (found->user_ids.empty()) reactions.erase(found);
  impl.broadcast(models::ReactionRemoved{{m->id, m->channel_id, *emoji, me.id}});
  return Reply::status_only(200);
}

Reply pin(Impl& impl, const Request& r, const models::UserEntry& me, bool pinned) {
  const models::Channel* channel = text_channel(impl, r, me);
  models::Message* m = channel ? impl.find_message(channel->id, segments(r)[5]) : nullptr;
  if (!m) return Reply::status_only(404);
  if (!holds(impl, me, "pin_messages")) return Reply::status_only(403);
  // Already in the wanted state: nothing changes, and a second pin does not move the time that
  // pins() sorts by.
  if (pinned == m->pinned_at.has_value()) return Reply::status_only(200);
  if (pinned) {
    const auto& history = impl.world.messages[channel->id];
    // Deleted messages keep their pinned_at, so they are left out here and do not use up places.
    const auto count = std::count_if(history.begin(), history.end(), [&](const auto& x) {
      return x.pinned_at && !impl.deleted.contains(x.id);
    });
    // The count is taken before this pin is added: with 49 the fiftieth goes through, with 50 the
    // answer is 409.
    if (static_cast<std::size_t>(count) >= kMaxPins) return Reply::status_only(409);
    m->pinned_at = now_text();
  } else {
    m->pinned_at.reset();
  }
  // An empty pinned_at in the event tells clients that the message was unpinned.
  impl.broadcast(models::MessagePinUpdated{m->id, m->channel_id, m->pinned_at});
  return Reply::status_only(200);
}

Reply pins(Impl& impl, const Request& r, const models::UserEntry& me) {
  const models::Channel* channel = text_channel(impl, r, me);
  if (!channel) return Reply::status_only(404);
  // Only messages with a pinned_at are collected, so the comparison below can dereference it
  // without a check.
  std::vector<models::Message> out;
  for (const auto& m : impl.world.messages[channel->id])
    if (m.pinned_at && !impl.deleted.contains(m.id)) out.push_back(m);
  // Latest pin first; the times sort as text.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return *a.pinned_at > *b.pinned_at; });
  return json_reply(out);
}

Reply upload(Impl& impl, const Request& r, const models::UserEntry& me) {
  const models::Channel* channel = text_channel(impl, r, me);
  if (!channel) return Reply::status_only(404);
  if (!holds(impl, me, "send_messages")) return Reply::status_only(403);
  auto parts = r.multipart();
  if (!parts) return Reply::text("the body must be multipart/form-data", 400);
  auto file = std::find_if(parts->begin(), parts->end(), [](const auto& p) { return p.name == "file"; });
  if (file == parts->end()) return Reply::text("the file part is missing", 400);
  // A world without an upload limit gets the largest 64-bit value here, which leaves kMaxStored as
  // the effective limit.
  const std::uint64_t limit = impl.world.info.max_upload_bytes.value_or(UINT64_MAX);
  if (file->body.size() > limit || impl.stored_bytes + file->body.size() > kMaxStored)
    return Reply::status_only(413);
  const std::string name = file->filename.value_or("file");
  const std::size_t dot = name.rfind('.');
  // The stored path is a fresh id plus the lowercased last extension: "Photo.JPG" gives <id>.jpg,
  // "a.tar.gz" gives <id>.gz, and a name without a dot gives the bare id. Two uploads of the same
  // name therefore do not collide.
  const std::string path =
      impl.dice.uuid() + (dot == std::string::npos ? std::string() : base::ascii::lower(name.substr(dot)));
  // Added before the body is moved into the store below, after which its size could no longer be
  // relied on.
  impl.stored_bytes += file->body.size();
  const std::string type = file->content_type.empty() ? "application/octet-stream" : file->content_type;
  impl.world.files[path] = File{type, std::make_shared<const std::string>(std::move(file->body))};
  // The client sends this path and name back as attachment_path and attachment_name when it posts
  // the message.
  return json_reply(api::UploadedAttachment{path, name});
}

Reply search(Impl& impl, const Request& r, const models::UserEntry& me) {
  // The query and each message are lowercased in the same way, so the match ignores the case of
  // ASCII letters.
  const std::string query = base::ascii::lower(query_value(r, "q").value_or(""));
  std::size_t offset = 0;
  try {
    offset = std::stoul(query_value(r, "offset").value_or("0"));
  } catch (const std::exception&) {
    return Reply::text("offset must be a number", 400);
  }
  const auto only = query_value(r, "channel_id");
  // Pointers into the world's lists, so sorting moves no messages and only the page sent is
  // copied. They hold as long as no message is added before the loop at the end.
  std::vector<const models::Message*> hits;
  // An empty query would be found in every message, so it gives an empty result instead.
  if (!query.empty()) {
    for (const auto& channel : impl.world.channels) {
      if (channel.kind != "text" || !impl.can_see(me, channel) || (only && *only != channel.id)) continue;
      for (const auto& m : impl.world.messages[channel.id])
        if (!impl.deleted.contains(m.id) && base::ascii::lower(m.content).find(query) != std::string::npos)
          hits.push_back(&m);
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto* a, const auto* b) { return a->created_at > b->created_at; });
  std::vector<models::Message> out;
  // An offset past the last hit gives an empty list. With 60 hits, offset 25 gives 25 messages and
  // offset 50 gives the last 10.
  for (std::size_t i = offset; i < hits.size() && out.size() < kSearchPage; ++i) out.push_back(*hits[i]);
  return json_reply(out);
}

}  // namespace

// Connects the handlers above to their paths. The segment numbers they use depend on these
// patterns, so a pattern with more or fewer parts before a "*" needs new numbers there too.
void add_message_routes(Impl& impl) {
  // Turns a handler that takes the Impl into the form member_route expects. The closure copies the
  // handler but keeps a reference to impl, which must outlive the routes.
  auto member = [&impl](const char* method, const char* pattern, auto handler) {
    impl.member_route(method, pattern, [&impl, handler](const Request& r, const models::UserEntry& me) {
      return handler(impl, r, me);
    });
  };
  member("GET", "/api/v1/channels/*/messages", page);
  member("POST", "/api/v1/channels/*/messages", send);
  member("PATCH", "/api/v1/channels/*/messages/*", edit);
  member("DELETE", "/api/v1/channels/*/messages/*", remove);
  // PUT and DELETE share one function and differ in the last argument, as with the pins below.
  member("PUT", "/api/v1/channels/*/messages/*/reactions",
         [](Impl& i, const Request& r, const models::UserEntry& me) { return react(i, r, me, true); });
  member("DELETE", "/api/v1/channels/*/messages/*/reactions",
         [](Impl& i, const Request& r, const models::UserEntry& me) { return react(i, r, me, false); });
  member("PUT", "/api/v1/channels/*/messages/*/pin",
         [](Impl& i, const Request& r, const models::UserEntry& me) { return pin(i, r, me, true); });
  member("DELETE", "/api/v1/channels/*/messages/*/pin",
         [](Impl& i, const Request& r, const models::UserEntry& me) { return pin(i, r, me, false); });
  member("GET", "/api/v1/channels/*/pins", pins);
  member("POST", "/api/v1/channels/*/attachments", upload);
  member("GET", "/api/v1/search", search);
  member("POST", "/api/v1/channels/*/read", [](Impl& i, const Request& r, const models::UserEntry& me) {
    const models::Channel* channel = text_channel(i, r, me);
    if (!channel) return Reply::status_only(404);
    // The mark is a count of messages, deleted ones included, as in the seeded world. They keep
    // their place in the list, so a deletion does not shift the mark.
    i.read_mark(me.id, channel->id) = i.world.messages[channel->id].size();
    // Goes to this member alone, so their other sessions can clear the unread count.
    i.send_to(me.id, models::ChannelRead{channel->id});
    return Reply::status_only(200);
  });
}

}  // namespace kestrune::testing::test_server
