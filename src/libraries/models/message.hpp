/*
 * Models a chat message and the objects inside it as value types, each with a describe overload
 * that ties JSON keys to members. The message's own keys sit in named runs that describe joins
 * into one list, so a change to a run reaches each record built from it. Nested objects are read
 * through their own descriptions, picked by member type. Six keys of a message are required; the
 * rest may be absent.
 */
#pragma once
// A chat message of a text channel with its nested objects. Read only, from
// REST answers and from the "new_message" push event.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.hpp"

namespace kestrune::models {

// A short form of the quoted message that travels inside the reply. Only the id is required;
// content, attachment name and sticker name are separate, so a quote may carry several of them or
// none.
struct ReplyPreview {
  std::string id;
  std::optional<std::string> author_id;
  std::optional<std::string> author_name;  // none: the quoted message was deleted
  std::optional<std::string> content;
  std::optional<std::string> attachment_name;
  std::optional<std::string> sticker_name;

  bool operator==(const ReplyPreview&) const = default;
};

// Only url and kind are required, so a preview with no title, description, image or site name is
// still valid and whoever draws it must cope with that.
struct LinkPreview {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> image_url;
  std::optional<std::string> site_name;
  // Kept as text instead of an enum, so a kind unknown to the client still reads.
  std::string kind;

  bool operator==(const LinkPreview&) const = default;
};

// One emoji with the users who chose it. There is no separate count: two entries in user_ids mean
// two reactions, and the user's own reaction is found by looking for their id.
struct Reaction {
  std::string emoji;
  std::vector<std::string> user_ids;

  bool operator==(const Reaction&) const = default;
};

struct MessageSticker {
  std::string id;
  std::optional<std::string> name;  // none: the sticker was deleted since
  bool animated = false;

  bool operator==(const MessageSticker&) const = default;
};

struct Message {
  std::string id;
  std::string channel_id;
  std::string author_id;
  std::string author_name;
  std::string content;
  // Path, name and size are independent optionals; a message with a path may lack the other two,
  // so check each before use.
  std::optional<std::string> attachment_path;
  std::optional<std::string> attachment_name;
  std::optional<std::int64_t> attachment_size;
  // The fields have fixed width and run from year to second, so comparing two of these as plain
  // text orders them by time.
  std::string created_at;  // UTC, "%Y-%m-%d %H:%M:%S"
  std::optional<std::string> edited_at;
  std::optional<LinkPreview> link_preview;
  std::vector<Reaction> reactions;
  std::optional<ReplyPreview> reply_to;
  bool mentions_everyone = false;
  std::optional<std::string> pinned_at;
  std::optional<MessageSticker> sticker;

  bool operator==(const Message&) const = default;
};

constexpr auto describe(json::Type<ReplyPreview>) {
  using R = ReplyPreview;
  return json::record<R>(
      "ReplyPreview", json::required("id", &R::id), json::with_default("author_id", &R::author_id),
      json::with_default("author_name", &R::author_name), json::with_default("content", &R::content),
      json::with_default("attachment_name", &R::attachment_name),
      json::with_default("sticker_name", &R::sticker_name));
}

constexpr auto describe(json::Type<LinkPreview>) {
  using L = LinkPreview;
  return json::record<L>("LinkPreview", json::required("url", &L::url), json::optional("title", &L::title),
                         json::optional("description", &L::description),
                         json::optional("image_url", &L::image_url),
                         json::optional("site_name", &L::site_name), json::required("kind", &L::kind));
}

constexpr auto describe(json::Type<Reaction>) {
  return json::record<Reaction>("Reaction", json::required("emoji", &Reaction::emoji),
                                json::required("user_ids", &Reaction::user_ids));
}

constexpr auto describe(json::Type<MessageSticker>) {
  using S = MessageSticker;
  return json::record<S>("MessageSticker", json::required("id", &S::id), json::with_default("name", &S::name),
                         json::with_default("animated", &S::animated));
}

// The keys of a message in order, in runs cut where the "new_message" push
// event leaves out "reactions" and "pinned_at"; the event reuses the others.
namespace message_fields {
// The eleven keys that come before "reactions". An entry added here also reaches the push event,
// so a key that the event lacks must not be required in this run.
inline constexpr auto up_to_link_preview = std::tuple(
    json::required("id", &Message::id), json::required("channel_id", &Message::channel_id),
    json::required("author_id", &Message::author_id), json::required("author_name", &Message::author_name),
    json::required("content", &Message::content),
    json::optional("attachment_path", &Message::attachment_path),
    json::with_default("attachment_name", &Message::attachment_name),
    json::with_default("attachment_size", &Message::attachment_size),
    json::required("created_at", &Message::created_at), json::with_default("edited_at", &Message::edited_at),
    json::with_default("link_preview", &Message::link_preview));
// A tuple of one, because std::tuple_cat joins tuples and wouldn't take the bare entry.
inline constexpr auto reactions = std::tuple(json::with_default("reactions", &Message::reactions));
inline constexpr auto reply_to_and_mentions =
    std::tuple(json::with_default("reply_to", &Message::reply_to),
               json::with_default("mentions_everyone", &Message::mentions_everyone));
inline constexpr auto pinned_at = std::tuple(json::with_default("pinned_at", &Message::pinned_at));
inline constexpr auto sticker = std::tuple(json::with_default("sticker", &Message::sticker));
}  // namespace message_fields

// The runs are joined in the order of the struct's members. A new run has to be added to this call
// as well, or its keys are neither read nor written for a message.
constexpr auto describe(json::Type<Message>) {
  namespace f = message_fields;
  return json::record_from<Message>(
      "Message", std::tuple_cat(f::up_to_link_preview, f::reactions, f::reply_to_and_mentions, f::pinned_at,
                                f::sticker));
}

}  // namespace kestrune::models
