/*
 * Plain value records, each paired with a describe() overload that ties JSON keys to members for
 * the record layer. A message holds its link preview, reactions, quoted message and sticker by
 * value, so those types are defined ahead of it and a copy shares nothing with its source. A new
 * field needs both a member and an entry in the matching describe(), otherwise it is never filled
 * from JSON.
 */
#pragma once
// A chat message of a text channel with its nested records. Read only, from
// REST answers and from the "new_message" push event.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace kestrune::models {

struct ReplyPreview {
  std::string id;
  std::optional<std::string> author_id;
  std::optional<std::string> author_name;  // none: the quoted message was deleted
  std::optional<std::string> content;
  std::optional<std::string> attachment_name;
  std::optional<std::string> sticker_name;

  bool operator==(const ReplyPreview&) const = default;
};

struct LinkPreview {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> image_url;
  std::optional<std::string> site_name;
  std::string kind;

  bool operator==(const LinkPreview&) const = default;
};

struct Reaction {
  std::string emoji;
  // No separate count is kept; it is the size of this list. Equality follows the order too, so the
  // same users listed differently make two reactions unequal.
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
  std::optional<std::string> attachment_path;
  std::optional<std::string> attachment_name;
  std::optional<std::int64_t> attachment_size;
  // Fixed width with the largest unit first, so comparing two of these as text also orders them in
  // time.
  std::string created_at;  // UTC, "%Y-%m-%d %H:%M:%S"
  std::optional<std::string> edited_at;
  std::optional<LinkPreview> link_preview;
  std::vector<Reaction> reactions;
  // None means there is no preview at all, which differs from a preview without author_name.
  std::optional<ReplyPreview> reply_to;
  bool mentions_everyone = false;
  std::optional<std::string> pinned_at;
  std::optional<MessageSticker> sticker;

  // Compares every member, nested records included, so an edit, a new reaction or a changed pin
  // makes two copies of the same message unequal.
  bool operator==(const Message&) const = default;
};

// Found through the namespace of the record named in json::Type, so each overload has to stay in
// the namespace of its record.
constexpr auto describe(json::Type<ReplyPreview>) {
  using R = ReplyPreview;
  return json::record<R>("ReplyPreview", json::required("id", &R::id), json::with_default("author_id", &R::author_id),
                         json::with_default("author_name", &R::author_name),
                         json::with_default("content", &R::content),
                         json::with_default("attachment_name", &R::attachment_name),
                         json::with_default("sticker_name", &R::sticker_name));
}

constexpr auto describe(json::Type<LinkPreview>) {
  using L = LinkPreview;
  return json::record<L>("LinkPreview", json::required("url", &L::url), json::optional("title", &L::title),
                         json::optional("description", &L::description), json::optional("image_url", &L::image_url),
                         json::optional("site_name", &L::site_name), json::required("kind", &L::kind));
}

constexpr auto describe(json::Type<Reaction>) {
  return json::record<Reaction>("Reaction", json::required("emoji", &Reaction::emoji),
                                json::required("user_ids", &Reaction::user_ids));
}

// A sticker that has been deleted can arrive as its id alone: the name is then none and animated
// false.
constexpr auto describe(json::Type<MessageSticker>) {
  using S = MessageSticker;
  return json::record<S>("MessageSticker", json::required("id", &S::id), json::with_default("name", &S::name),
                         json::with_default("animated", &S::animated));
}

// Keys given with_default may be missing from the answer: the member then takes its type's empty
// value, such as no reactions or mentions_everyone false.
constexpr auto describe(json::Type<Message>) {
  using M = Message;
  return json::record<M>(
      "Message", json::required("id", &M::id), json::required("channel_id", &M::channel_id),
      json::required("author_id", &M::author_id), json::required("author_name", &M::author_name),
      json::required("content", &M::content), json::optional("attachment_path", &M::attachment_path),
      json::with_default("attachment_name", &M::attachment_name),
      json::with_default("attachment_size", &M::attachment_size), json::required("created_at", &M::created_at),
      json::with_default("edited_at", &M::edited_at), json::with_default("link_preview", &M::link_preview),
      json::with_default("reactions", &M::reactions), json::with_default("reply_to", &M::reply_to),
      json::with_default("mentions_everyone", &M::mentions_everyone), json::with_default("pinned_at", &M::pinned_at),
      json::with_default("sticker", &M::sticker));
}

}  // namespace kestrune::models
