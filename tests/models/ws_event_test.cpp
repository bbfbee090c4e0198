// Push events: every tag reads into its variant, the frame rules, and the
// payload rules of each family.

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "models/ws_event.hpp"

namespace {

using namespace kestrune::models;
using kestrune::json::from_str;

// Reads a frame and hands back a copy of the alternative T. A failed read or a wrong variant is
// recorded as a test failure and yields a default T, so the caller's later checks still run.
// EXPECT is used because the ASSERT macros return without a value and do not compile in a function
// that returns one. T must be default-constructible and copyable.
template <class T>
T read_as(std::string_view frame) {
  auto ev = from_str<WsEvent>(frame);
  EXPECT_TRUE(ev) << frame << ": " << (ev ? "" : ev.error().message());
  if (!ev) return T{};
  const T* v = std::get_if<T>(&*ev);
  EXPECT_NE(v, nullptr) << frame << " read as variant " << ev->index();
  return v ? *v : T{};
}

// A frame that reads well gives "(read)", which matches no expected error, so an unexpected
// success fails with a visible reason.
std::string error_of(std::string_view frame) {
  auto ev = from_str<WsEvent>(frame);
  return ev ? std::string("(read)") : ev.error().message();
}

// Both members are borrowed pointers, so the text behind them must live until expect_failures
// returns.
struct Failure {
  const char* frame;
  const char* error;  // without its position
};

// Compares by prefix, because errors from text end with a position that the cases leave out. A
// short prefix also lets a case ignore the long list of expected variants.
void expect_failures(const std::vector<Failure>& cases) {
  for (const auto& c : cases)
    EXPECT_TRUE(error_of(c.frame).starts_with(c.error)) << c.frame << "\n  got: " << error_of(c.frame);
}

// One minimal frame per variant, in union order.
TEST(WsEventUnion, EveryTagReadsIntoItsVariant) {
  // Kept without braces so the same fields can be spliced in beside the tag for created and
  // updated, and wrapped as a nested object for played.
  const char* clip = R"("id":"c","name":"n","emoji":"e","file_path":"f","uploaded_by":"u","created_at":"t")";
  // The place in this list is the expected variant index: soundboard_deleted stands at 4 and
  // emoji_created at 5. A new alternative in WsEvent needs its frame at the matching place, or the
  // frames after it fail.
  const std::vector<std::string> frames = {
      R"({"event":"new_message","id":"m","channel_id":"c","author_id":"u","author_name":"a","content":"x","created_at":"t"})",
      R"({"event":"link_preview_ready","message_id":"m","channel_id":"c"})",
      std::string(R"({"event":"soundboard_created",)") + clip + "}",
      std::string(R"({"event":"soundboard_updated",)") + clip + "}",
      R"({"event":"soundboard_deleted","id":"c"})",
      R"({"event":"emoji_created","id":"e","name":"n","created_at":"t"})",
      R"({"event":"emoji_deleted","id":"e"})",
      R"({"event":"stickers_updated","packs":[]})",
      std::string(R"({"event":"soundboard_played","clip":{)") + clip +
          R"(},"channel_id":"v","played_by":"p"})",
      R"({"event":"new_producer","producer_id":"p","peer_id":"u","channel_id":"v","kind":"video"})",
      R"({"event":"stream_updated","producer_id":"p"})",
      R"({"event":"now_playing_updated","producer_id":"p"})",
      R"({"event":"producer_closed","producer_id":"p","peer_id":"u","channel_id":"v"})",
      R"({"event":"peer_left","peer_id":"u","channel_id":"v"})",
      R"({"event":"user_online","user_id":"u","username":"n","role":"r"})",
      R"({"event":"voice_link_updated","user_id":"u","channel_id":"v","lost":true})",
      R"({"event":"user_device_updated","user_id":"u","mobile":true})",
      R"({"event":"user_offline","user_id":"u"})",
      R"({"event":"user_joined_voice","user_id":"u","channel_id":"v"})",
      R"({"event":"user_left_voice","user_id":"u"})",
      R"({"event":"voice_moved","channel_id":"v","channel_name":"n"})",
      R"({"event":"voice_elsewhere","channel_id":"v"})",
      R"({"event":"channel_read","channel_id":"c"})",
      R"({"event":"voice_channel_activity","channel_id":"v","active":false})",
      R"({"event":"voice_state_updated","user_id":"u","muted":true,"deafened":false})",
      R"({"event":"user_presence_updated","user_id":"u","status":"away"})",
      R"({"event":"user_status_text_updated","user_id":"u"})",
      R"({"event":"user_typing","user_id":"u","channel_id":"c"})",
      R"({"event":"channel_created","id":"c","name":"n","kind":"text","position":0,"created_at":"t"})",
      R"({"event":"channel_updated","id":"c","name":"n","kind":"text","position":0,"created_at":"t"})",
      R"({"event":"channel_deleted","id":"c"})",
      R"({"event":"category_created","id":"k","name":"n","position":0,"created_at":"t"})",
      R"({"event":"category_updated","id":"k","name":"n","position":0,"created_at":"t"})",
      R"({"event":"category_deleted","id":"k"})",
      R"({"event":"message_deleted","id":"m","channel_id":"c"})",
      R"({"event":"message_edited","id":"m","channel_id":"c","content":"x"})",
      R"({"event":"reaction_added","message_id":"m","channel_id":"c","emoji":"e","user_id":"u"})",
      R"({"event":"message_pin_updated","message_id":"m","channel_id":"c"})",
      R"({"event":"reaction_removed","message_id":"m","channel_id":"c","emoji":"e","user_id":"u"})",
      R"({"event":"server_updated","name":"n","has_avatar":false})",
      R"({"event":"user_avatar_updated","user_id":"u"})",
      R"({"event":"username_updated","user_id":"u","username":"n"})",
      R"({"event":"profile_updated","user_id":"u"})",
      R"({"event":"id_name_updated","user_id":"u","id_name":"n"})",
      R"({"event":"role_created","id":"r","name":"n","color":"#fff","position":0,"permissions":[]})",
      R"({"event":"role_updated","id":"r","name":"n","color":"#fff","position":0,"permissions":[]})",
      R"({"event":"role_deleted","id":"r"})",
      R"({"event":"user_roles_updated","user_id":"u","role_ids":[]})",
      R"({"event":"user_permissions_updated","user_id":"u"})",
      R"({"event":"user_banned","user_id":"u"})",
      R"({"event":"user_unbanned","user_id":"u"})",
      R"({"event":"user_deleted","user_id":"u"})",
      R"({"event":"stream_viewers","producer_id":"p","viewer_ids":[]})",
      R"({"event":"dm_key_updated","user_id":"u","public_key":"k"})",
  };
  // Catches an alternative that was added without a frame, and stops before the loop reports a row
  // of shifted indexes.
  ASSERT_EQ(frames.size(), std::variant_size_v<WsEvent>);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto ev = from_str<WsEvent>(frames[i]);
    // The streamed message is evaluated just when the assertion fails, so error() is not called on
    // a frame that was read.
    ASSERT_TRUE(ev) << frames[i] << ": " << ev.error().message();
    EXPECT_EQ(ev->index(), i) << frames[i];
  }
}

TEST(WsEventUnion, FrameRules) {
  const auto first = read_as<ChannelRead>(R"({"event":"channel_read","channel_id":"c"})");
  // The tag may come last, so the reader cannot choose the variant until it has passed the other
  // keys. An unknown key with a nested value in front of it must be skipped whole.
  const auto last =
      read_as<ChannelRead>(R"({"channel_id":"c","extra":[1,{"x":null}],"event":"channel_read"})");
  EXPECT_EQ(first.channel_id, last.channel_id);
  // In the array form the tag comes first and the fields follow by position in key order.
  const auto array = read_as<UserTyping>(R"(["user_typing","u","c"])");
  EXPECT_EQ(array.user_id, "u");
  EXPECT_EQ(array.channel_id, "c");
  EXPECT_EQ(read_as<ChannelRead>(R"({"event":"channel\u005fread","channel_id":"c"})").channel_id, "c");

  // A repeated tag fails even when both values agree, and a second frame after the first is
  // trailing text. Array lengths leave out the tag: ["user_typing","u"] is length 1 of 2, and
  // ["channel_read","c","d"] is length 2 of 1. Too few elements name the variant in the error,
  // while too many give a general sequence message.
  expect_failures({
      {R"({"event":"channel_read","channel_id":"c","event":"channel_read"})", "duplicate field `event`"},
      {R"({})", "missing field `event`"},
      {R"({"channel_id":"c"})", "missing field `event`"},
      {R"([])", "missing field `event`"},
      {R"({"event":"Channel_read","channel_id":"c"})",
       "unknown variant `Channel_read`, expected one of `new_message`, "},
      {R"({"event":"file_offer","id":"c"})", "unknown variant `file_offer`"},
      {R"({"event":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"("channel_read")", "invalid type: string \"channel_read\", expected internally tagged enum WsEvent"},
      {R"(null)", "invalid type: null, expected internally tagged enum WsEvent"},
      {R"({"event":"channel_read","channel_id":"c"}{"event":"channel_read","channel_id":"c"})",
       "trailing characters"},
      {R"({"event":"channel_read","channel_id":"c"} x)", "trailing characters"},
      {R"({"event": "file_offer", "id":"c"})", "unknown variant `file_offer`"},
      {R"({"event":"user_typing","user_id":"u"})", "missing field `channel_id`"},
      {R"(["user_typing","u"])",
       "invalid length 1, expected struct variant WsEvent::UserTyping with 2 elements"},
      {R"(["channel_read"])",
       "invalid length 0, expected struct variant WsEvent::ChannelRead with 1 element"},
      {R"(["channel_read","c","d"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["user_typing","u","c","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"event":"channel_read","channel_id":3})", "invalid type: integer `3`, expected a string"},
  });
  // The list of expected names ends with the last variant of the union, and the position follows
  // it directly.
  const std::string unknown = error_of(R"({"event":"nope"})");
  EXPECT_NE(unknown.find("`stream_viewers`, `dm_key_updated` at line 1"), std::string::npos) << unknown;
}

TEST(WsEventMessages, Payloads) {
  // A string for "reactions" and a number for "pinned_at" would be type errors if the event read
  // those keys. They are skipped like unknown ones, and the fields keep their empty defaults. The
  // size is signed, so -5 passes through unchanged.
  const auto m = read_as<NewMessage>(
      R"({"event":"new_message","id":"m","channel_id":"c","author_id":"u","author_name":"a","content":"x",)"
      R"("created_at":"t","edited_at":null,"attachment_size":-5,"reactions":"ignored","pinned_at":7})");
  EXPECT_FALSE(m.edited_at);
  EXPECT_EQ(m.attachment_size, -5);
  EXPECT_TRUE(m.reactions.empty());
  EXPECT_FALSE(m.pinned_at);
  // Code that takes a Message can be given the event directly.
  const Message& as_message = m;
  EXPECT_EQ(as_message.id, "m");
  // The array may stop after created_at, its ninth field; the five after it take their defaults.
  EXPECT_TRUE(from_str<WsEvent>(R"(["new_message","m","c","u","a","x",null,null,null,"t"])"));

  // An absent optional key reads as empty in the object form.
  EXPECT_FALSE(
      read_as<LinkPreviewReady>(R"({"event":"link_preview_ready","message_id":"m","channel_id":"c"})")
          .preview);
  EXPECT_FALSE(read_as<MessageEdited>(R"({"event":"message_edited","id":"m","channel_id":"c","content":"x"})")
                   .mentions_everyone);
  EXPECT_FALSE(read_as<MessagePinUpdated>(
                   R"({"event":"message_pin_updated","message_id":"m","channel_id":"c","pinned_at":null})")
                   .pinned_at);
  EXPECT_EQ(read_as<ReactionRemoved>(
                R"({"event":"reaction_removed","message_id":"m","channel_id":"c","emoji":"e","user_id":"u"})")
                .emoji,
            "e");
  // Leaving mentions_everyone out means false, but an explicit null is refused, since the default
  // covers absence alone. A 1.0 is not taken for an integer although it has no fraction. The last
  // case shows that the array form needs a slot for the preview, even though the object form may
  // omit it.
  expect_failures({
      {R"({"event":"new_message","id":"m","channel_id":"c","author_id":"u","author_name":"a","content":"x","created_at":"t","mentions_everyone":null})",
       "invalid type: null, expected a boolean"},
      {R"({"event":"new_message","id":"m","channel_id":"c","author_id":"u","author_name":"a","content":"x","created_at":"t","attachment_size":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"event":"new_message","id":"m","channel_id":"c","author_id":"u","author_name":"a","content":"x","created_at":"t","link_preview":{"url":"u"}})",
       "missing field `kind`"},
      {R"(["new_message","m","c","u","a","x",null,null,null])",
       "invalid length 8, expected struct variant WsEvent::NewMessage with 14 elements"},
      {R"(["link_preview_ready","m","c"])",
       "invalid length 2, expected struct variant WsEvent::LinkPreviewReady with 3 elements"},
  });
}

// The event carries the message keys but "reactions" and "pinned_at", in the message's order.
TEST(WsEventMessages, NewMessageArrayFormFollowsTheMessageKeyOrder) {
  // All 14 slots are filled, mostly with distinct values, so a shifted key order shows up as a
  // wrong value or a type error. The 7 is the eighth field, and true is the thirteenth, after the
  // link preview and the reply.
  const auto m = read_as<NewMessage>(
      R"(["new_message","m","c","u","a","x","path","name",7,"t","e",{"url":"l","kind":"k"},{"id":"q"},true,{"id":"s"}])");
  EXPECT_EQ(m.attachment_path, "path");
  EXPECT_EQ(m.attachment_size, 7);
  EXPECT_EQ(m.created_at, "t");
  EXPECT_EQ(m.edited_at, "e");
  ASSERT_TRUE(m.link_preview);
  EXPECT_EQ(m.link_preview->kind, "k");
  ASSERT_TRUE(m.reply_to);
  EXPECT_EQ(m.reply_to->id, "q");
  EXPECT_TRUE(m.mentions_everyone);
  ASSERT_TRUE(m.sticker);
  EXPECT_EQ(m.sticker->id, "s");
  EXPECT_TRUE(m.reactions.empty());
  EXPECT_FALSE(m.pinned_at);
}

TEST(WsEventStructure, Payloads) {
  // An absent privacy flag reads as false, and a position may be negative.
  const auto channel = read_as<ChannelUpdated>(
      R"({"event":"channel_updated","id":"c","name":"n","kind":"voice","position":-1,"created_at":"t"})");
  EXPECT_FALSE(channel.private_);
  EXPECT_EQ(channel.position, -1);
  // In UTF-8 each é takes two bytes, so "#ééé" is 1 + 3 * 2 = 7 bytes long, the same as "#99aab5".
  // A check of the byte length alone would let it through; the digits must be checked too. The bad
  // colour is replaced and the event still reads.
  const auto role = read_as<RoleCreated>(
      R"({"event":"role_created","id":"r","name":"n","color":"#ééé","position":0,"permissions":[]})");
  EXPECT_EQ(role.color, "#99aab5");
  // A valid colour keeps its text, including the mixed case.
  EXPECT_EQ(
      read_as<RoleUpdated>(
          R"({"event":"role_updated","id":"r","name":"n","color":"#1ABc9C","position":0,"permissions":[]})")
          .color,
      "#1ABc9C");
  // Replacement covers bad colour strings; a null or absent colour still fails the event. In the
  // channel_created array the reported length is not the number of elements sent: four follow the
  // tag, the next three fields take defaults, and created_at, at zero-based place 7, is the first
  // that cannot.
  expect_failures({
      {R"({"event":"role_created","id":"r","name":"n","color":null,"position":0,"permissions":[]})",
       "invalid type: null, expected a string"},
      {R"({"event":"role_updated","id":"r","name":"n","position":0,"permissions":[]})",
       "missing field `color`"},
      {R"({"event":"server_updated","name":"n"})", "missing field `has_avatar`"},
      {R"({"event":"channel_created","id":"c","name":"n","kind":"text","position":0})",
       "missing field `created_at`"},
      {R"(["channel_created","c","n","text",0])",
       "invalid length 7, expected struct variant WsEvent::ChannelCreated with 8 elements"},
  });
}

TEST(WsEventMembers, Payloads) {
  // The array may end before "mobile", which then reads as false.
  EXPECT_FALSE(read_as<UserOnline>(R"(["user_online","u","n","r"])").mobile);
  EXPECT_FALSE(read_as<UserOffline>(R"({"event":"user_offline","user_id":"u"})").keep_voice);
  EXPECT_FALSE(
      read_as<UserJoinedVoice>(R"({"event":"user_joined_voice","user_id":"u","channel_id":"v"})").rejoin);
  // For this optional channel, a short array and an explicit null give the same empty result.
  EXPECT_FALSE(read_as<UserLeftVoice>(R"(["user_left_voice","u"])").channel_id);
  EXPECT_FALSE(
      read_as<UserLeftVoice>(R"({"event":"user_left_voice","user_id":"u","channel_id":null})").channel_id);
  EXPECT_FALSE(
      read_as<UserStatusTextUpdated>(R"({"event":"user_status_text_updated","user_id":"u","text":null})")
          .text);
  // Both nulls must be written out. The object form accepts profile_updated with the user id
  // alone, but the array form stopped one short is refused in the cases below.
  const auto profile = read_as<ProfileUpdated>(R"(["profile_updated","u",null,null])");
  EXPECT_FALSE(profile.tagline || profile.bio);
  EXPECT_TRUE(
      read_as<VoiceElsewhere>(R"({"event":"voice_elsewhere","channel_id":"v","refused":true})").refused);
  // The two voice state flags are required separately, so a sender cannot pass on just the one
  // that changed. A null fails for a plain boolean or string, whether or not the key may be left
  // out. Repeating an ordinary key is an error like repeating the tag, rather than the last value
  // winning.
  expect_failures({
      {R"({"event":"user_online","user_id":"u","username":"n","role":"r","mobile":null})",
       "invalid type: null, expected a boolean"},
      {R"({"event":"user_device_updated","user_id":"u"})", "missing field `mobile`"},
      {R"(["profile_updated","u",null])",
       "invalid length 2, expected struct variant WsEvent::ProfileUpdated with 3 elements"},
      {R"({"event":"voice_channel_activity","channel_id":"v"})", "missing field `active`"},
      {R"({"event":"voice_state_updated","user_id":"u","muted":true})", "missing field `deafened`"},
      {R"({"event":"voice_state_updated","user_id":"u","deafened":true})", "missing field `muted`"},
      {R"({"event":"id_name_updated","user_id":"u","id_name":null})",
       "invalid type: null, expected a string"},
      {R"({"event":"dm_key_updated","user_id":"u","public_key":null})",
       "invalid type: null, expected a string"},
      {R"({"event":"user_banned","user_id":"u","user_id":"v"})", "duplicate field `user_id`"},
  });
}

TEST(WsEventStreams, Payloads) {
  const char* clip =
      R"({"id":"c","name":"n","emoji":"🔔","file_path":"f","uploaded_by":"u","created_at":"t"})";
  // Here the clip is a nested object, so its own id stays apart from the event's keys. The absent
  // player id reads as an empty string and the absent duration as 0, so a reader of these fields
  // cannot tell absence from those values.
  const auto played = read_as<SoundboardPlayed>(
      std::string(R"({"event":"soundboard_played","channel_id":"v","played_by":"p","clip":)") + clip + "}");
  EXPECT_EQ(played.played_by_id, "");
  EXPECT_EQ(played.duration_ms, 0u);
  EXPECT_EQ(played.clip.emoji, "🔔");
  // A null title reads like an absent one because the field is optional; audio_only is a plain
  // boolean, and its null is refused below.
  const auto producer = read_as<NewProducer>(
      R"({"event":"new_producer","producer_id":"p","peer_id":"u","channel_id":"v","kind":"audio","title":null})");
  EXPECT_FALSE(producer.source || producer.title || producer.source_name);
  EXPECT_FALSE(producer.audio_only);
  // A null track is a valid update that carries no track, while a track object must at least have
  // a title.
  EXPECT_FALSE(
      read_as<NowPlayingUpdated>(R"({"event":"now_playing_updated","producer_id":"p","track":null})").track);
  const auto track = read_as<NowPlayingUpdated>(
      R"({"event":"now_playing_updated","producer_id":"p","track":{"title":"T"}})");
  ASSERT_TRUE(track.track);
  EXPECT_EQ(track.track->title, "T");
  EXPECT_FALSE(read_as<PeerLeft>(R"({"event":"peer_left","peer_id":"u","channel_id":"v"})").replaced);
  // The tag sits between payload keys and an unknown key follows, so neither order nor surplus
  // keys matter to this payload.
  const auto emoji =
      read_as<EmojiCreated>(R"({"name":"n","event":"emoji_created","id":"e","created_at":"t","x":1})");
  EXPECT_FALSE(emoji.animated);
  EXPECT_FALSE(emoji.created_by);
  EXPECT_EQ(read_as<SoundboardDeleted>(R"({"event":"soundboard_deleted","id":"c","other":true})").id, "c");

  // The c_str() pointers refer to temporary strings, which live until the end of this whole
  // statement and so outlast the call. Building the vector in a statement of its own would leave
  // them dangling. A negative duration is an invalid value for u64, whereas 1500.5 is an invalid
  // type. The emoji array has two elements but reports length 4, the zero-based place of its
  // required created_at, and its error names the struct CustomEmoji instead of a variant.
  expect_failures({
      {(std::string(
            R"({"event":"soundboard_played","channel_id":"v","played_by":"p","duration_ms":-1,"clip":)") +
        clip + "}")
           .c_str(),
       "invalid value: integer `-1`, expected u64"},
      {(std::string(
            R"({"event":"soundboard_played","channel_id":"v","played_by":"p","duration_ms":1500.5,"clip":)") +
        clip + "}")
           .c_str(),
       "invalid type: floating point `1500.5`, expected u64"},
      {(std::string(
            R"({"event":"soundboard_played","channel_id":"v","played_by":"p","played_by_id":null,"clip":)") +
        clip + "}")
           .c_str(),
       "invalid type: null, expected a string"},
      {R"({"event":"soundboard_played","channel_id":"v","played_by":"p","clip":{"id":"c"}})",
       "missing field `name`"},
      {R"({"event":"new_producer","producer_id":"p","peer_id":"u","channel_id":"v","kind":"audio","audio_only":null})",
       "invalid type: null, expected a boolean"},
      {R"({"event":"now_playing_updated","producer_id":"p","track":{"player":"x"}})",
       "missing field `title`"},
      {R"({"event":"stream_viewers","producer_id":"p"})", "missing field `viewer_ids`"},
      {R"({"event":"stickers_updated"})", "missing field `packs`"},
      {R"({"event":"stickers_updated","packs":[{"id":"p","name":"n","stickers":[{"id":"s","pack_id":"p"}]}]})",
       "missing field `name`"},
      {R"({"event":"soundboard_created","id":"c","name":"n","emoji":"e","file_path":"f","uploaded_by":"u"})",
       "missing field `created_at`"},
      {R"(["soundboard_created","c","n","e","f","u"])",
       "invalid length 5, expected struct variant WsEvent::SoundboardCreated with 6 elements"},
      {R"(["emoji_created","e","n"])", "invalid length 4, expected struct CustomEmoji with 5 elements"},
      {R"({"event":"peer_left","peer_id":"u","channel_id":"v","replaced":null})",
       "invalid type: null, expected a boolean"},
  });
}

// Unlike a producer in the "joined_voice" listing, the event must name its kind.
TEST(WsEventStreams, NewProducerKeyOrderAndRequiredKind) {
  // The channel id is third here and has no slot in a RemoteProducer array, which moves the later
  // keys along by one: audio_only is eighth instead of seventh.
  const auto p =
      read_as<NewProducer>(R"(["new_producer","p","u","v","audio","screenshare","T","Screen 1",true])");
  EXPECT_EQ(p.channel_id, "v");
  EXPECT_EQ(p.kind, "audio");
  EXPECT_EQ(p.source, "screenshare");
  EXPECT_EQ(p.title, "T");
  EXPECT_EQ(p.source_name, "Screen 1");
  EXPECT_TRUE(p.audio_only);
  // With three elements sent, the missing one is at zero-based place 3, which is the kind; the
  // array form cannot leave it out either.
  expect_failures({
      {R"({"event":"new_producer","producer_id":"p","peer_id":"u","channel_id":"v"})",
       "missing field `kind`"},
      {R"(["new_producer","p","u","v"])",
       "invalid length 3, expected struct variant WsEvent::NewProducer with 8 elements"},
  });
}

// Reading from a parsed value must follow the same rules as reading from text: the tag may stand
// anywhere, and a surplus array element is refused. There is no text position to report here, so
// the error is compared in full and not by its start.
TEST(WsEventUnion, FromParsedValue) {
  auto ev = kestrune::json::from_value<WsEvent>(
      nlohmann::json::parse(R"({"channel_id":"v","event":"peer_left","peer_id":"u","replaced":true})"));
  ASSERT_TRUE(ev);
  EXPECT_TRUE(std::get<PeerLeft>(*ev).replaced);
  auto surplus = kestrune::json::from_value<WsEvent>(nlohmann::json::parse(R"(["channel_read","c","d"])"));
  ASSERT_FALSE(surplus);
  EXPECT_EQ(surplus.error().message(), "invalid length 2, expected 1 element in sequence");
}

}  // namespace
