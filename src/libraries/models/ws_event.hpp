#pragma once
// The 54 events a server pushes on its event websocket "/ws", one struct per
// variant, told apart by the tag key "event". Read with
// json::from_str<WsEvent>(frame) (object form with the tag anywhere, or an
// array with the tag first); never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "json/read.hpp"
#include "json/record.hpp"
#include "models/channel.hpp"
#include "models/emoji.hpp"
#include "models/message.hpp"
#include "models/stream.hpp"

namespace kestrune::models {

// ---- messages, reactions, pins, reads, typing ----

// A message without reactions and pin time, as the event carries it.
struct NewMessage : Message {};
struct LinkPreviewReady {
  std::string message_id;
  std::string channel_id;
  std::optional<LinkPreview> preview;
};
struct MessageDeleted {
  std::string id;
  std::string channel_id;
};
struct MessageEdited {
  std::string id;
  std::string channel_id;
  std::string content;
  std::optional<std::string> edited_at;
  bool mentions_everyone = false;
};
struct ReactionChange {
  std::string message_id;
  std::string channel_id;
  std::string emoji;
  std::string user_id;
};
struct ReactionAdded : ReactionChange {};
struct ReactionRemoved : ReactionChange {};
struct MessagePinUpdated {
  std::string message_id;
  std::string channel_id;
  std::optional<std::string> pinned_at;  // none: unpinned
};
struct ChannelRead {
  std::string channel_id;
};
struct UserTyping {
  std::string user_id;
  std::string channel_id;
};

// ---- channels, categories, roles, the server ----

struct ChannelCreated : Channel {};
struct ChannelUpdated : Channel {};
struct CategoryCreated : Category {};
struct CategoryUpdated : Category {};
struct RoleCreated : Role {};
struct RoleUpdated : Role {};

// The payload of the events that name one thing by "id".
struct IdChange {
  std::string id;
};
struct ChannelDeleted : IdChange {};
struct CategoryDeleted : IdChange {};
struct RoleDeleted : IdChange {};
struct SoundboardDeleted : IdChange {};
struct EmojiDeleted : IdChange {};

struct ServerUpdated {
  std::string name;
  bool has_avatar = false;
};
struct UserRolesUpdated {
  std::string user_id;
  std::vector<std::string> role_ids;
};

// ---- members, presence, voice ----

// The payload of the events that name one member by "user_id".
struct UserChange {
  std::string user_id;
};
struct UserPermissionsUpdated : UserChange {};
struct UserAvatarUpdated : UserChange {};
struct UserBanned : UserChange {};
struct UserUnbanned : UserChange {};
struct UserDeleted : UserChange {};

struct UserOnline {
  std::string user_id;
  std::string username;
  std::string role;
  bool mobile = false;
};
struct VoiceLinkUpdated {
  std::string user_id;
  std::string channel_id;
  bool lost = false;
};
struct UserDeviceUpdated {
  std::string user_id;
  bool mobile = false;
};
struct UserOffline {
  std::string user_id;
  bool keep_voice = false;
};
struct UserJoinedVoice {
  std::string user_id;
  std::string channel_id;
  bool rejoin = false;
};
struct UserLeftVoice {
  std::string user_id;
  std::optional<std::string> channel_id;  // none: the member's current voice channel
};
struct VoiceMoved {
  std::string channel_id;
  std::string channel_name;
};
struct VoiceElsewhere {
  std::string channel_id;
  bool refused = false;
};
struct VoiceChannelActivity {
  std::string channel_id;
  bool active = false;
};
struct VoiceStateUpdated {
  std::string user_id;
  bool muted = false;
  bool deafened = false;
};
struct UserPresenceUpdated {
  std::string user_id;
  std::string status;
};
struct UserStatusTextUpdated {
  std::string user_id;
  std::optional<std::string> text;
};
struct UsernameUpdated {
  std::string user_id;
  std::string username;
};
struct ProfileUpdated {
  std::string user_id;
  std::optional<std::string> tagline;
  std::optional<std::string> bio;
};
struct IdNameUpdated {
  std::string user_id;
  std::string id_name;
};
struct DmKeyUpdated {
  std::string user_id;
  std::string public_key;
};

// ---- streams, soundboard, emoji, stickers ----

struct SoundboardCreated : SoundboardClip {};
struct SoundboardUpdated : SoundboardClip {};
// The payload is one whole custom emoji object, read by its own reader.
struct EmojiCreated : CustomEmoji {};
struct StickersUpdated {
  std::vector<StickerPack> packs;
};
struct SoundboardPlayed {
  SoundboardClip clip;
  std::string channel_id;
  std::string played_by;
  std::string played_by_id;
  std::uint64_t duration_ms = 0;
};
struct NewProducer {
  std::string producer_id;
  std::string peer_id;
  std::string channel_id;
  std::string kind;  // "video" or "audio"
  std::optional<std::string> source;
  std::optional<std::string> title;
  std::optional<std::string> source_name;
  bool audio_only = false;
};
struct StreamUpdated {
  std::string producer_id;
  std::optional<std::string> title;
};
struct NowPlayingUpdated {
  std::string producer_id;
  std::optional<NowPlaying> track;
};
struct ProducerClosed {
  std::string producer_id;
  std::string peer_id;
  std::string channel_id;
};
struct PeerLeft {
  std::string peer_id;
  std::string channel_id;
  bool replaced = false;
};
struct StreamViewers {
  std::string producer_id;
  std::vector<std::string> viewer_ids;
};

// In the order of the tags in describe(json::Type<WsEvent>).
using WsEvent =
    std::variant<NewMessage, LinkPreviewReady, SoundboardCreated, SoundboardUpdated, SoundboardDeleted,
                 EmojiCreated, EmojiDeleted, StickersUpdated, SoundboardPlayed, NewProducer, StreamUpdated,
                 NowPlayingUpdated, ProducerClosed, PeerLeft, UserOnline, VoiceLinkUpdated, UserDeviceUpdated,
                 UserOffline, UserJoinedVoice, UserLeftVoice, VoiceMoved, VoiceElsewhere, ChannelRead,
                 VoiceChannelActivity, VoiceStateUpdated, UserPresenceUpdated, UserStatusTextUpdated,
                 UserTyping, ChannelCreated, ChannelUpdated, ChannelDeleted, CategoryCreated, CategoryUpdated,
                 CategoryDeleted, MessageDeleted, MessageEdited, ReactionAdded, MessagePinUpdated,
                 ReactionRemoved, ServerUpdated, UserAvatarUpdated, UsernameUpdated, ProfileUpdated,
                 IdNameUpdated, RoleCreated, RoleUpdated, RoleDeleted, UserRolesUpdated,
                 UserPermissionsUpdated, UserBanned, UserUnbanned, UserDeleted, StreamViewers, DmKeyUpdated>;

}  // namespace kestrune::models

#include "models/ws_event_fields.hpp"

extern template kestrune::json::Result<kestrune::models::WsEvent> kestrune::json::from_str(std::string_view);
extern template kestrune::json::Result<kestrune::models::WsEvent> kestrune::json::from_value(
    const nlohmann::json&);
