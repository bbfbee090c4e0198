/*
 * Pairs plain structs with constexpr describe overloads that tie each JSON key to a struct member.
 * The generic code finds an overload by argument-dependent lookup, so each stands in a namespace
 * its type brings along. On writing an event, the variant's index picks the tag and the payload's
 * own key list supplies the rest. A member left out of its list takes no part in the JSON.
 */
#pragma once
// The sealed direct-message objects a server hands out: one message as it
// stores it (DmEnvelope), one user's sealed reaction set on a message
// (DmReactionEnvelope), and the events of the DM socket "/ws/dm" (DmEvent,
// told apart by the tag key "event", anywhere in the object). The server
// never sees a text: it lives inside the four sealed fields.
//
//   auto event = json::from_str<models::DmEvent>(frame);          // one object, white space around it
//   auto page = json::from_str<std::vector<models::DmEnvelope>>(body);

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/read.hpp"
#include "json/record.hpp"

namespace kestrune::models {

// Carries no message id: inside DmEnvelope::reactions the envelope around it tells the message, in
// DmReactionUpdated the message_id does.
struct DmReactionEnvelope {
  std::string user_id;
  std::string sender_key;
  std::string recipient_key;
  std::string nonce;
  std::string ciphertext;
  bool operator==(const DmReactionEnvelope&) const = default;
};

struct DmEnvelope {
  std::string id;
  std::string sender_id;
  std::string recipient_id;
  std::string sender_key;
  std::string recipient_key;
  std::string nonce;
  std::string ciphertext;
  std::string created_at;
  std::optional<std::string> edited_at;
  std::vector<DmReactionEnvelope> reactions;
  // Compares the sealed fields as strings, so equality says that the stored objects match, not
  // that two texts do.
  bool operator==(const DmEnvelope&) const = default;
};

// The variants of DmEvent, named as its tags are.
namespace dm_event {
// Adds no member but is a type of its own, so the variant and describe can tell a pushed message
// from a stored one. It is compared through the base's operator==.
struct DmMessage : DmEnvelope {};
// Has no created_at and no reactions: an edit says nothing about either, so they cannot be rebuilt
// from this event alone.
struct DmMessageEdited {
  std::string id;
  std::string sender_id;
  std::string recipient_id;
  std::string sender_key;
  std::string recipient_key;
  std::string nonce;
  std::string ciphertext;
  std::optional<std::string> edited_at;
  bool operator==(const DmMessageEdited&) const = default;
};
// Names neither party, so the message has to be found by its id alone.
struct DmMessageDeleted {
  std::string id;
  bool operator==(const DmMessageDeleted&) const = default;
};
struct DmTyping {
  std::string user_id;
  bool operator==(const DmTyping&) const = default;
};
// Holds no message id or time, so it names a conversation, not a position in it.
struct DmRead {
  std::string peer_id;
  bool operator==(const DmRead&) const = default;
};
struct DmReactionUpdated {
  std::string message_id;
  // Needed beside the reaction's own user_id: when `reaction` is empty, nothing else says whose
  // set was cleared.
  std::string user_id;
  std::optional<DmReactionEnvelope> reaction;  // none: the user cleared the set
  bool operator==(const DmReactionUpdated&) const = default;
};
struct DmKeyUpdated {
  std::string user_id;
  std::string public_key;
  bool operator==(const DmKeyUpdated&) const = default;
};
struct UsernameUpdated {
  std::string user_id;
  std::string username;
  bool operator==(const UsernameUpdated&) const = default;
};
// Tells that the avatar changed, not to what: neither picture nor address is in it.
struct UserAvatarUpdated {
  std::string user_id;
  bool operator==(const UserAvatarUpdated&) const = default;
};
struct UserDeleted {
  std::string user_id;
  bool operator==(const UserDeleted&) const = default;
};
}  // namespace dm_event

// In the order of the tags in describe(json::Type<DmEvent>).
using DmEvent =
    std::variant<dm_event::DmMessage, dm_event::DmMessageEdited, dm_event::DmMessageDeleted,
                 dm_event::DmTyping, dm_event::DmRead, dm_event::DmReactionUpdated, dm_event::DmKeyUpdated,
                 dm_event::UsernameUpdated, dm_event::UserAvatarUpdated, dm_event::UserDeleted>;

namespace dm_fields {
// Member pointers into DmEnvelope also work on the derived DmMessage, so a key added here reaches
// both. DmMessageEdited has a list of its own and needs the change separately. The order here is
// the order of writing.
inline constexpr auto envelope = std::tuple(
    json::required("id", &DmEnvelope::id), json::required("sender_id", &DmEnvelope::sender_id),
    json::required("recipient_id", &DmEnvelope::recipient_id),
    json::required("sender_key", &DmEnvelope::sender_key),
    json::required("recipient_key", &DmEnvelope::recipient_key), json::required("nonce", &DmEnvelope::nonce),
    json::required("ciphertext", &DmEnvelope::ciphertext),
    json::required("created_at", &DmEnvelope::created_at),
    json::with_default("edited_at", &DmEnvelope::edited_at),
    json::with_default("reactions", &DmEnvelope::reactions));
}  // namespace dm_fields

constexpr auto describe(json::Type<DmReactionEnvelope>) {
  using R = DmReactionEnvelope;
  return json::record<R>("DmReactionEnvelope", json::required("user_id", &R::user_id),
                         json::required("sender_key", &R::sender_key),
                         json::required("recipient_key", &R::recipient_key),
                         json::required("nonce", &R::nonce), json::required("ciphertext", &R::ciphertext));
}
constexpr auto describe(json::Type<DmEnvelope>) {
  return json::record_from<DmEnvelope>("DmEnvelope", dm_fields::envelope);
}
namespace dm_event {
// The envelope's keys lie beside the tag in one flat object, not under a key of their own. So no
// payload may declare a key "event", or it would be written twice.
constexpr auto describe(json::Type<DmMessage>) {
  return json::variant_payload_from<DmMessage>("DmEvent::DmMessage", dm_fields::envelope);
}
constexpr auto describe(json::Type<DmMessageEdited>) {
  using E = DmMessageEdited;
  return json::variant_payload<E>(
      "DmEvent::DmMessageEdited", json::required("id", &E::id), json::required("sender_id", &E::sender_id),
      json::required("recipient_id", &E::recipient_id), json::required("sender_key", &E::sender_key),
      json::required("recipient_key", &E::recipient_key), json::required("nonce", &E::nonce),
      json::required("ciphertext", &E::ciphertext), json::with_default("edited_at", &E::edited_at));
}
constexpr auto describe(json::Type<DmMessageDeleted>) {
  return json::variant_payload<DmMessageDeleted>("DmEvent::DmMessageDeleted",
                                                 json::required("id", &DmMessageDeleted::id));
}
constexpr auto describe(json::Type<DmTyping>) {
  return json::variant_payload<DmTyping>("DmEvent::DmTyping", json::required("user_id", &DmTyping::user_id));
}
constexpr auto describe(json::Type<DmRead>) {
  return json::variant_payload<DmRead>("DmEvent::DmRead", json::required("peer_id", &DmRead::peer_id));
}
constexpr auto describe(json::Type<DmReactionUpdated>) {
  using R = DmReactionUpdated;
  // An empty `reaction` is written as null, so the key is present in the output either way.
  return json::variant_payload<R>("DmEvent::DmReactionUpdated", json::required("message_id", &R::message_id),
                                  json::required("user_id", &R::user_id),
                                  json::with_default("reaction", &R::reaction));
}
constexpr auto describe(json::Type<DmKeyUpdated>) {
  return json::variant_payload<DmKeyUpdated>("DmEvent::DmKeyUpdated",
                                             json::required("user_id", &DmKeyUpdated::user_id),
                                             json::required("public_key", &DmKeyUpdated::public_key));
}
constexpr auto describe(json::Type<UsernameUpdated>) {
  return json::variant_payload<UsernameUpdated>("DmEvent::UsernameUpdated",
                                                json::required("user_id", &UsernameUpdated::user_id),
                                                json::required("username", &UsernameUpdated::username));
}
constexpr auto describe(json::Type<UserAvatarUpdated>) {
  return json::variant_payload<UserAvatarUpdated>("DmEvent::UserAvatarUpdated",
                                                  json::required("user_id", &UserAvatarUpdated::user_id));
}
constexpr auto describe(json::Type<UserDeleted>) {
  return json::variant_payload<UserDeleted>("DmEvent::UserDeleted",
                                            json::required("user_id", &UserDeleted::user_id));
}

// Found through the variants' namespace: a std::variant brings only theirs.
constexpr auto describe(json::Type<DmEvent>) {
  // Tags match the variant by position: the writer takes tags[index()], so a DmTyping, index 3,
  // with user_id "u1" goes out compact as {"event":"dm_typing","user_id":"u1"}. Swapping two tags
  // still compiles but labels payloads wrongly. A new event needs its struct, its describe, its
  // alternative and its tag, the last two at the same position.
  return json::tagged_union<DmEvent>(
      "DmEvent", "event",
      {"dm_message", "dm_message_edited", "dm_message_deleted", "dm_typing", "dm_read", "dm_reaction_updated",
       "dm_key_updated", "username_updated", "user_avatar_updated", "user_deleted"},
      false);
}
}  // namespace dm_event

}  // namespace kestrune::models

// One instantiation of each reader for the whole program (models/dm_envelope.cpp).
extern template kestrune::json::Result<kestrune::models::DmEvent> kestrune::json::from_str(std::string_view);
// Includers link to these two; a reader for another type, such as a lone DmEnvelope, is
// instantiated where it is used.
extern template kestrune::json::Result<std::vector<kestrune::models::DmEnvelope>> kestrune::json::from_str(
    std::string_view);
