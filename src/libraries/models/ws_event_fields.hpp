/*
 * Maps the JSON keys of the push events to struct members, one describe() overload per payload,
 * and ends with the overload for WsEvent that lists the tags. A read starts at that last overload,
 * finds the alternative belonging to the tag and then uses the overload of that alternative for
 * the fields. Events with the same payload share a field tuple, either from ws_fields or from the
 * headers of the models they derive from. Include models/ws_event.hpp to use it: that header
 * defines the structs, then pulls in these declarations, then declares the shared reader
 * instantiations.
 */
#pragma once
// JSON declarations of the push events (included by ws_event.hpp). Payloads
// name themselves "struct variant WsEvent::<Variant>" in errors, except
// "emoji_created", which is read as a whole CustomEmoji.

#include "models/ws_event.hpp"

namespace kestrune::models {

namespace ws_fields {
// Built on the base struct's member pointer, which also works on objects of derived types, so this
// one tuple serves the five events that derive from IdChange.
inline constexpr auto id = std::tuple(json::required("id", &IdChange::id));
// The same arrangement for the five events that derive from UserChange. Events that carry more
// than the user id declare their own fields instead.
inline constexpr auto user_id = std::tuple(json::required("user_id", &UserChange::user_id));
// Adding and removing a reaction use this same list, so a key changed here changes for both
// events.
inline constexpr auto reaction = std::tuple(json::required("message_id", &ReactionChange::message_id),
                                            json::required("channel_id", &ReactionChange::channel_id),
                                            json::required("emoji", &ReactionChange::emoji),
                                            json::required("user_id", &ReactionChange::user_id));
}  // namespace ws_fields

// Declares a chosen part of the Message fields. The reactions and the pin time are not in the
// list, so those inherited members keep their initial values after a read and tell nothing about
// the real message.
constexpr auto describe(json::Type<NewMessage>) {
  namespace f = message_fields;
  // tuple_cat joins the three groups into one flat field list in the order given;
  // variant_payload_from takes such a ready tuple, where variant_payload takes the fields as
  // separate arguments.
  return json::variant_payload_from<NewMessage>(
      "WsEvent::NewMessage", std::tuple_cat(f::up_to_link_preview, f::reply_to_and_mentions, f::sticker));
}
// The preview may be none even though the event says that it is ready, so a consumer has to test
// it before use.
constexpr auto describe(json::Type<LinkPreviewReady>) {
  using L = LinkPreviewReady;
  return json::variant_payload<L>("WsEvent::LinkPreviewReady", json::required("message_id", &L::message_id),
                                  json::required("channel_id", &L::channel_id),
                                  json::optional("preview", &L::preview));
}
// Does not use ws_fields::id, because this payload needs the channel besides the message id and
// its struct is not derived from IdChange.
constexpr auto describe(json::Type<MessageDeleted>) {
  return json::variant_payload<MessageDeleted>("WsEvent::MessageDeleted",
                                               json::required("id", &MessageDeleted::id),
                                               json::required("channel_id", &MessageDeleted::channel_id));
}
// The new content is required, while the edit time and the mention flag have defaults: an event
// with just id, channel_id and content reads as edited_at none and mentions_everyone false.
constexpr auto describe(json::Type<MessageEdited>) {
  using E = MessageEdited;
  return json::variant_payload<E>(
      "WsEvent::MessageEdited", json::required("id", &E::id), json::required("channel_id", &E::channel_id),
      json::required("content", &E::content), json::with_default("edited_at", &E::edited_at),
      json::with_default("mentions_everyone", &E::mentions_everyone));
}
// ReactionAdded and ReactionRemoved have identical members; the separate types are what lets a
// visitor of WsEvent tell the two apart.
constexpr auto describe(json::Type<ReactionAdded>) {
  return json::variant_payload_from<ReactionAdded>("WsEvent::ReactionAdded", ws_fields::reaction);
}
constexpr auto describe(json::Type<ReactionRemoved>) {
  return json::variant_payload_from<ReactionRemoved>("WsEvent::ReactionRemoved", ws_fields::reaction);
}
// The pin time has a default, so an event without that key takes the same path as an unpinned
// message.
constexpr auto describe(json::Type<MessagePinUpdated>) {
  using P = MessagePinUpdated;
  return json::variant_payload<P>("WsEvent::MessagePinUpdated", json::required("message_id", &P::message_id),
                                  json::required("channel_id", &P::channel_id),
                                  json::with_default("pinned_at", &P::pinned_at));
}
// Names the channel but no user, so the payload itself does not say whose read state it concerns.
constexpr auto describe(json::Type<ChannelRead>) {
  return json::variant_payload<ChannelRead>("WsEvent::ChannelRead",
                                            json::required("channel_id", &ChannelRead::channel_id));
}
// Carries no end marker or duration; how long the typing state lasts is not part of the payload.
constexpr auto describe(json::Type<UserTyping>) {
  return json::variant_payload<UserTyping>("WsEvent::UserTyping",
                                           json::required("user_id", &UserTyping::user_id),
                                           json::required("channel_id", &UserTyping::channel_id));
}

// channel_fields describes the Channel base, and ChannelCreated adds no member of its own, so the
// list covers the event as it covers a plain channel.
constexpr auto describe(json::Type<ChannelCreated>) {
  return json::variant_payload_from<ChannelCreated>("WsEvent::ChannelCreated", channel_fields);
}
// Uses the same list as the creation event: an update is read as a whole channel, not as a set of
// changed fields.
constexpr auto describe(json::Type<ChannelUpdated>) {
  return json::variant_payload_from<ChannelUpdated>("WsEvent::ChannelUpdated", channel_fields);
}
// Creation and update of a category share category_fields, so a field added to that tuple reaches
// both events at once.
constexpr auto describe(json::Type<CategoryCreated>) {
  return json::variant_payload_from<CategoryCreated>("WsEvent::CategoryCreated", category_fields);
}
constexpr auto describe(json::Type<CategoryUpdated>) {
  return json::variant_payload_from<CategoryUpdated>("WsEvent::CategoryUpdated", category_fields);
}
// Roles follow the pattern of channels and categories; the string is what differs in errors
// between creation and update.
constexpr auto describe(json::Type<RoleCreated>) {
  return json::variant_payload_from<RoleCreated>("WsEvent::RoleCreated", role_fields);
}
constexpr auto describe(json::Type<RoleUpdated>) {
  return json::variant_payload_from<RoleUpdated>("WsEvent::RoleUpdated", role_fields);
}
// A deletion carries the id and nothing else, so anything more about the channel has to come from
// what the receiver already holds.
constexpr auto describe(json::Type<ChannelDeleted>) {
  return json::variant_payload_from<ChannelDeleted>("WsEvent::ChannelDeleted", ws_fields::id);
}
constexpr auto describe(json::Type<CategoryDeleted>) {
  return json::variant_payload_from<CategoryDeleted>("WsEvent::CategoryDeleted", ws_fields::id);
}
constexpr auto describe(json::Type<RoleDeleted>) {
  return json::variant_payload_from<RoleDeleted>("WsEvent::RoleDeleted", ws_fields::id);
}
// The id names a soundboard clip here, not a channel or a role. The shared tuple does not record
// the kind; only the event type does.
constexpr auto describe(json::Type<SoundboardDeleted>) {
  return json::variant_payload_from<SoundboardDeleted>("WsEvent::SoundboardDeleted", ws_fields::id);
}
// Unlike "emoji_created", the deletion is a normal variant payload and names itself
// WsEvent::EmojiDeleted in errors.
constexpr auto describe(json::Type<EmojiDeleted>) {
  return json::variant_payload_from<EmojiDeleted>("WsEvent::EmojiDeleted", ws_fields::id);
}
// has_avatar is required although the struct initialises it to false; that initial value matters
// for objects built in code, not for a missing key.
constexpr auto describe(json::Type<ServerUpdated>) {
  return json::variant_payload<ServerUpdated>("WsEvent::ServerUpdated",
                                              json::required("name", &ServerUpdated::name),
                                              json::required("has_avatar", &ServerUpdated::has_avatar));
}
// Carries the list of role ids without any add or remove marker. An empty list is a valid value
// and differs from a missing key, which is an error.
constexpr auto describe(json::Type<UserRolesUpdated>) {
  return json::variant_payload<UserRolesUpdated>("WsEvent::UserRolesUpdated",
                                                 json::required("user_id", &UserRolesUpdated::user_id),
                                                 json::required("role_ids", &UserRolesUpdated::role_ids));
}

// Reports that the permissions changed without carrying the new ones; the payload is the user id
// alone.
constexpr auto describe(json::Type<UserPermissionsUpdated>) {
  return json::variant_payload_from<UserPermissionsUpdated>("WsEvent::UserPermissionsUpdated",
                                                            ws_fields::user_id);
}
// Here too the id is all there is: the avatar itself is not in the event.
constexpr auto describe(json::Type<UserAvatarUpdated>) {
  return json::variant_payload_from<UserAvatarUpdated>("WsEvent::UserAvatarUpdated", ws_fields::user_id);
}
// Ban, unban and deletion have the same payload, so handlers must go by the alternative held in
// the variant and not by the content.
constexpr auto describe(json::Type<UserBanned>) {
  return json::variant_payload_from<UserBanned>("WsEvent::UserBanned", ws_fields::user_id);
}
constexpr auto describe(json::Type<UserUnbanned>) {
  return json::variant_payload_from<UserUnbanned>("WsEvent::UserUnbanned", ws_fields::user_id);
}
constexpr auto describe(json::Type<UserDeleted>) {
  return json::variant_payload_from<UserDeleted>("WsEvent::UserDeleted", ws_fields::user_id);
}
// "mobile" has a default, so an event without it reads as a user who is not on a mobile device.
constexpr auto describe(json::Type<UserOnline>) {
  using U = UserOnline;
  return json::variant_payload<U>("WsEvent::UserOnline", json::required("user_id", &U::user_id),
                                  json::required("username", &U::username), json::required("role", &U::role),
                                  json::with_default("mobile", &U::mobile));
}
// "lost" is required because it tells the two meanings of the event apart: true for a lost link,
// false for one that is not lost.
constexpr auto describe(json::Type<VoiceLinkUpdated>) {
  using V = VoiceLinkUpdated;
  return json::variant_payload<V>("WsEvent::VoiceLinkUpdated", json::required("user_id", &V::user_id),
                                  json::required("channel_id", &V::channel_id),
                                  json::required("lost", &V::lost));
}
// Requires "mobile", in contrast to UserOnline: the flag is the whole news of this event, and a
// default would pass off a missing value as a change.
constexpr auto describe(json::Type<UserDeviceUpdated>) {
  return json::variant_payload<UserDeviceUpdated>("WsEvent::UserDeviceUpdated",
                                                  json::required("user_id", &UserDeviceUpdated::user_id),
                                                  json::required("mobile", &UserDeviceUpdated::mobile));
}
// Without "keep_voice" the flag is false, so keeping the member's voice state has to be asked for
// explicitly.
constexpr auto describe(json::Type<UserOffline>) {
  return json::variant_payload<UserOffline>("WsEvent::UserOffline",
                                            json::required("user_id", &UserOffline::user_id),
                                            json::with_default("keep_voice", &UserOffline::keep_voice));
}
// "rejoin" defaults to false, so an event that omits it counts as a first join.
constexpr auto describe(json::Type<UserJoinedVoice>) {
  using U = UserJoinedVoice;
  return json::variant_payload<U>("WsEvent::UserJoinedVoice", json::required("user_id", &U::user_id),
                                  json::required("channel_id", &U::channel_id),
                                  json::with_default("rejoin", &U::rejoin));
}
// The channel may be missing, which gives none and leaves it to the handler to find the channel;
// reading channel_id without a test would be undefined behaviour when dereferenced.
constexpr auto describe(json::Type<UserLeftVoice>) {
  return json::variant_payload<UserLeftVoice>("WsEvent::UserLeftVoice",
                                              json::required("user_id", &UserLeftVoice::user_id),
                                              json::with_default("channel_id", &UserLeftVoice::channel_id));
}
// Has no user_id, unlike the join and leave events. The channel name comes along with the id, so
// it can be shown without looking the channel up.
constexpr auto describe(json::Type<VoiceMoved>) {
  return json::variant_payload<VoiceMoved>("WsEvent::VoiceMoved",
                                           json::required("channel_id", &VoiceMoved::channel_id),
                                           json::required("channel_name", &VoiceMoved::channel_name));
}
// An event without "refused" reads as false, so the refusal case is reached only when the server
// states it.
constexpr auto describe(json::Type<VoiceElsewhere>) {
  return json::variant_payload<VoiceElsewhere>("WsEvent::VoiceElsewhere",
                                               json::required("channel_id", &VoiceElsewhere::channel_id),
                                               json::with_default("refused", &VoiceElsewhere::refused));
}
// Reports one flag for the channel as a whole; it neither names nor counts the members in it.
constexpr auto describe(json::Type<VoiceChannelActivity>) {
  return json::variant_payload<VoiceChannelActivity>(
      "WsEvent::VoiceChannelActivity", json::required("channel_id", &VoiceChannelActivity::channel_id),
      json::required("active", &VoiceChannelActivity::active));
}
// Both flags are required, so each event gives the complete pair and a handler can overwrite the
// old state without merging.
constexpr auto describe(json::Type<VoiceStateUpdated>) {
  using V = VoiceStateUpdated;
  return json::variant_payload<V>("WsEvent::VoiceStateUpdated", json::required("user_id", &V::user_id),
                                  json::required("muted", &V::muted),
                                  json::required("deafened", &V::deafened));
}
// The status stays a plain string: a value unknown to this program still reads successfully and
// has to be handled by the consumer.
constexpr auto describe(json::Type<UserPresenceUpdated>) {
  return json::variant_payload<UserPresenceUpdated>("WsEvent::UserPresenceUpdated",
                                                    json::required("user_id", &UserPresenceUpdated::user_id),
                                                    json::required("status", &UserPresenceUpdated::status));
}
// The text may be none, for example when the key is absent; that is a different value from an
// empty string.
constexpr auto describe(json::Type<UserStatusTextUpdated>) {
  return json::variant_payload<UserStatusTextUpdated>(
      "WsEvent::UserStatusTextUpdated", json::required("user_id", &UserStatusTextUpdated::user_id),
      json::with_default("text", &UserStatusTextUpdated::text));
}
constexpr auto describe(json::Type<UsernameUpdated>) {
  return json::variant_payload<UsernameUpdated>("WsEvent::UsernameUpdated",
                                                json::required("user_id", &UsernameUpdated::user_id),
                                                json::required("username", &UsernameUpdated::username));
}
// The two texts are independent of each other: either can be none while the other is set.
constexpr auto describe(json::Type<ProfileUpdated>) {
  using P = ProfileUpdated;
  return json::variant_payload<P>("WsEvent::ProfileUpdated", json::required("user_id", &P::user_id),
                                  json::optional("tagline", &P::tagline), json::optional("bio", &P::bio));
}
// Concerns id_name, which is a separate value from the username of the event above and has its own
// event.
constexpr auto describe(json::Type<IdNameUpdated>) {
  return json::variant_payload<IdNameUpdated>("WsEvent::IdNameUpdated",
                                              json::required("user_id", &IdNameUpdated::user_id),
                                              json::required("id_name", &IdNameUpdated::id_name));
}
// The key is taken as an unparsed string; reading the event does not check that it is a usable
// key.
constexpr auto describe(json::Type<DmKeyUpdated>) {
  return json::variant_payload<DmKeyUpdated>("WsEvent::DmKeyUpdated",
                                             json::required("user_id", &DmKeyUpdated::user_id),
                                             json::required("public_key", &DmKeyUpdated::public_key));
}

// soundboard_clip_fields describes the SoundboardClip base, so created and updated clips both
// arrive as whole clips.
constexpr auto describe(json::Type<SoundboardCreated>) {
  return json::variant_payload_from<SoundboardCreated>("WsEvent::SoundboardCreated", soundboard_clip_fields);
}
constexpr auto describe(json::Type<SoundboardUpdated>) {
  return json::variant_payload_from<SoundboardUpdated>("WsEvent::SoundboardUpdated", soundboard_clip_fields);
}
// Goes through record_from with the plain name, so errors read as for any custom emoji, yet the
// result is still an EmojiCreated and fills its own place in the variant.
constexpr auto describe(json::Type<EmojiCreated>) {
  return json::record_from<EmojiCreated>("CustomEmoji", custom_emoji_fields);
}
// Carries a list of packs and not a single changed one; each element is read through the
// description of StickerPack.
constexpr auto describe(json::Type<StickersUpdated>) {
  return json::variant_payload<StickersUpdated>("WsEvent::StickersUpdated",
                                                json::required("packs", &StickersUpdated::packs));
}
// The clip is a nested object with its own description, not merged into the payload as in
// SoundboardCreated. Without the last two keys, played_by_id is empty and duration_ms is 0, so
// neither value can be taken as a real id or length.
constexpr auto describe(json::Type<SoundboardPlayed>) {
  using S = SoundboardPlayed;
  return json::variant_payload<S>("WsEvent::SoundboardPlayed", json::required("clip", &S::clip),
                                  json::required("channel_id", &S::channel_id),
                                  json::required("played_by", &S::played_by),
                                  json::with_default("played_by_id", &S::played_by_id),
                                  json::with_default("duration_ms", &S::duration_ms));
}
constexpr auto describe(json::Type<NewProducer>) {
  using N = NewProducer;
  // The four identifying keys are declared here and joined with producer_stream_fields, a template
  // on the struct type, so its field declarations refer to the members of this struct. Those
  // members must therefore keep the names the template expects.
  return json::variant_payload_from<N>(
      "WsEvent::NewProducer",
      std::tuple_cat(
          std::tuple(json::required("producer_id", &N::producer_id), json::required("peer_id", &N::peer_id),
                     json::required("channel_id", &N::channel_id), json::required("kind", &N::kind)),
          producer_stream_fields<N>));
}
// The title has a default, so an update without one is accepted and yields none, not an error.
constexpr auto describe(json::Type<StreamUpdated>) {
  return json::variant_payload<StreamUpdated>("WsEvent::StreamUpdated",
                                              json::required("producer_id", &StreamUpdated::producer_id),
                                              json::with_default("title", &StreamUpdated::title));
}
// A present track is read through the description of NowPlaying; none means that the event names
// no track for this producer.
constexpr auto describe(json::Type<NowPlayingUpdated>) {
  return json::variant_payload<NowPlayingUpdated>(
      "WsEvent::NowPlayingUpdated", json::required("producer_id", &NowPlayingUpdated::producer_id),
      json::with_default("track", &NowPlayingUpdated::track));
}
// Names the peer and the channel besides the producer, so a handler can place the stream without
// having kept its new_producer event.
constexpr auto describe(json::Type<ProducerClosed>) {
  using P = ProducerClosed;
  return json::variant_payload<P>("WsEvent::ProducerClosed", json::required("producer_id", &P::producer_id),
                                  json::required("peer_id", &P::peer_id),
                                  json::required("channel_id", &P::channel_id));
}
// "replaced" defaults to false, so an event that lacks it is an ordinary departure. The PeerLeft
// of voice_event does not carry this flag.
constexpr auto describe(json::Type<PeerLeft>) {
  using P = PeerLeft;
  return json::variant_payload<P>("WsEvent::PeerLeft", json::required("peer_id", &P::peer_id),
                                  json::required("channel_id", &P::channel_id),
                                  json::with_default("replaced", &P::replaced));
}
// Lists viewer ids rather than a count; an empty list is valid and stands for a stream without
// viewers.
constexpr auto describe(json::Type<StreamViewers>) {
  return json::variant_payload<StreamViewers>("WsEvent::StreamViewers",
                                              json::required("producer_id", &StreamViewers::producer_id),
                                              json::required("viewer_ids", &StreamViewers::viewer_ids));
}

// Each tag selects the alternative at the same position in WsEvent: "reaction_removed" is 39th
// here, after "message_pin_updated", and ReactionRemoved is 39th there. Swapping two entries in
// one list alone can still compile, and with payloads of the same shape, such as "user_banned" and
// "user_unbanned", it would read one event as the other without an error. The array_form argument
// is left at its default here, unlike in the voice unions, which turn it off.
constexpr auto describe(json::Type<WsEvent>) {
  return json::tagged_union<WsEvent>("WsEvent", "event",
                                     {"new_message",
                                      "link_preview_ready",
                                      "soundboard_created",
                                      "soundboard_updated",
                                      "soundboard_deleted",
                                      "emoji_created",
                                      "emoji_deleted",
                                      "stickers_updated",
                                      "soundboard_played",
                                      "new_producer",
                                      "stream_updated",
                                      "now_playing_updated",
                                      "producer_closed",
                                      "peer_left",
                                      "user_online",
                                      "voice_link_updated",
                                      "user_device_updated",
                                      "user_offline",
                                      "user_joined_voice",
                                      "user_left_voice",
                                      "voice_moved",
                                      "voice_elsewhere",
                                      "channel_read",
                                      "voice_channel_activity",
                                      "voice_state_updated",
                                      "user_presence_updated",
                                      "user_status_text_updated",
                                      "user_typing",
                                      "channel_created",
                                      "channel_updated",
                                      "channel_deleted",
                                      "category_created",
                                      "category_updated",
                                      "category_deleted",
                                      "message_deleted",
                                      "message_edited",
                                      "reaction_added",
                                      "message_pin_updated",
                                      "reaction_removed",
                                      "server_updated",
                                      "user_avatar_updated",
                                      "username_updated",
                                      "profile_updated",
                                      "id_name_updated",
                                      "role_created",
                                      "role_updated",
                                      "role_deleted",
                                      "user_roles_updated",
                                      "user_permissions_updated",
                                      "user_banned",
                                      "user_unbanned",
                                      "user_deleted",
                                      "stream_viewers",
                                      "dm_key_updated"});
}

}  // namespace kestrune::models
