// Events of servers that are not open: unread counts and notifications, the
// server's avatar, sign-out on ban or deletion, and for the server that hosts
// the voice call its voice, stream and soundboard state (its clips are the
// soundboard panel's to load again). The rest is dropped; the server's data
// is loaded again when the user opens it.

#include <utility>

#include "chat_content/mentions.hpp"
#include "engine_control/notification_sound.hpp"
#include "engine_control/server_sign_out.hpp"
#include "engine_control/voice_call.hpp"
#include "events/chat_events.hpp"
#include "events/handle_event.hpp"
#include "events/structure_events.hpp"
#include "events/voice_events.hpp"
#include "state/app_state.hpp"

namespace kestrune::events {

namespace {

using models::ChannelNotifyLevel;
using models::notify_sound::Sound;

// Handles one event by overload: std::visit calls the operator() that takes the event's type, and
// types without their own overload fall to the empty generic one. The object lives for a single
// event and keeps nothing itself; lasting changes go into the shared state or through helpers
// shared with the open-server handlers. Handlers in the second group first compare this server
// with the one hosting the call. By the time an event arrives here, handle_event has already
// updated the activity record and the server's name.
struct Background {
  const std::string& address;
  const state::AppState& s;
  // Empty without a usable sign-in; is_own is then false for every id, so no message is skipped as
  // the user's own.
  std::optional<std::string> own_id;  // from the saved sign-in of this server

  [[nodiscard]] bool is_own(const std::string& user_id) const { return own_id == user_id; }
  [[nodiscard]] bool voice_server() const { return s->voice.voice_server.peek() == address; }
  // Compares the channel id alone, so callers check voice_server() first.
  [[nodiscard]] bool in_voice_channel(const std::string& channel_id) const {
    return s->voice.voice_channel.peek() == channel_id;
  }

  // ---- every server ----

  void operator()(models::NewMessage m) const {
    if (is_own(m.author_id)) return;
    const bool mention = chat_content::mentions::mentions_me(m.content, own_id, m.mentions_everyone);
    const ChannelNotifyLevel level = s->chat.channel_notify_level(m.channel_id);
    // Leaves before the unread record is touched: even a mention in a muted channel is not
    // counted.
    if (level == ChannelNotifyLevel::muted) return;
    {
      auto unread = s->server.server_unread.write();
      auto& entry = (*unread)[address];
      entry.channels.insert(m.channel_id);
      // One total for the whole server, not kept by channel. With two mentions in one channel and
      // one in another it is 3; reading the first channel leaves 3, and reading the last unread
      // one resets it to 0.
      if (mention) ++entry.mentions;
    }
    // At this level a plain message still marks its channel unread, but brings no notification or
    // sound.
    if (level == ChannelNotifyLevel::mentions && !mention) return;
    notify_channel_message(s, address, m.channel_id, m.author_name, m.content, m.attachment_name, m.sticker,
                           mention);
    engine_control::play_notification(s, Sound::message);
  }

  void operator()(models::ServerUpdated e) const { note_server_avatar(s, address, e.has_avatar); }

  void operator()(models::UserBanned e) const {
    if (is_own(e.user_id)) engine_control::force_logout(s, address, "You have been banned from a server.");
  }

  void operator()(models::UserDeleted e) const {
    if (is_own(e.user_id))
      engine_control::force_logout(s, address, "Your account was deleted from a server.");
  }

  // ---- the voice server only ----

  void operator()(models::SoundboardPlayed e) const {
    if (voice_server()) flash_soundboard_clip(s, e.channel_id, std::move(e.clip.id));
  }
  // The soundboard panel shows the voice server's clips and offers their
  // editing by the user's rights there.
  void operator()(models::SoundboardCreated) const { voice_clips_changed(); }
  void operator()(models::SoundboardUpdated) const { voice_clips_changed(); }
  void operator()(models::SoundboardDeleted) const { voice_clips_changed(); }
  void operator()(models::UserRolesUpdated e) const {
    if (is_own(e.user_id)) voice_clips_changed();
  }
  void operator()(models::UserPermissionsUpdated e) const {
    if (is_own(e.user_id)) voice_clips_changed();
  }
  void operator()(models::NewProducer e) const {
    if (voice_server()) streams::producer_started(s, own_id, std::move(e));
  }
  void operator()(models::StreamUpdated e) const {
    if (voice_server()) streams::stream_title(s, std::move(e));
  }
  void operator()(models::NowPlayingUpdated e) const {
    if (voice_server()) streams::now_playing(s, std::move(e));
  }
  void operator()(models::ProducerClosed e) const {
    if (voice_server()) streams::producer_closed(s, e);
  }
  void operator()(models::PeerLeft e) const {
    if (!voice_server()) return;
    // A soundboard peer stands for no user.
    if (!e.replaced && !is_own(e.peer_id) && !e.peer_id.starts_with("soundboard:") &&
        in_voice_channel(e.channel_id))
      engine_control::play_notification(s, Sound::voice_leave);
    // Also runs for replaced, own and soundboard peers; the conditions above hold back only the
    // sound.
    streams::peer_gone(s, e.peer_id);
  }
  void operator()(models::UserJoinedVoice e) const {
    if (voice_server() && !e.rejoin && !is_own(e.user_id) && in_voice_channel(e.channel_id))
      engine_control::play_notification(s, Sound::voice_join);
  }
  void operator()(models::UserLeftVoice e) const {
    // Without a current voice channel there is no call to end, and no notice is shown.
    if (!voice_server() || !is_own(e.user_id) || !s->voice.voice_channel.peek()) return;
    // A departure naming another channel must not end the present call; one naming none is taken
    // to mean the current channel.
    if (e.channel_id && !in_voice_channel(*e.channel_id)) return;
    engine_control::leave_voice(s);
    s->desktop.notice.set("Disconnected from voice by an admin");
  }
  void operator()(models::ChannelUpdated e) const {
    if (voice_server() && in_voice_channel(e.id)) s->voice.voice_channel_name.set(std::move(e.name));
  }
  void operator()(models::ChannelDeleted e) const {
    if (voice_server() && in_voice_channel(e.id)) engine_control::leave_voice(s);
  }
  void operator()(models::StreamViewers e) const {
    if (voice_server()) streams::viewers(s, own_id, std::move(e));
  }

  // On an equal match a non-template overload wins, so this takes only the types not listed above.
  // A new event type is dropped here without a compile error.
  void operator()(auto&&) const {}

  void voice_clips_changed() const {
    if (!voice_server()) return;
    const auto& changes = s->voice.voice_server_clip_changes;
    // A counter rather than the clips: two changes take it from 4 to 6, and each sets a new value.
    changes.set(changes.peek() + 1);
  }
};

}  // namespace

void handle_background_event(models::WsEvent event, const std::string& address,
                             const state::AppState& state) {
  // The own id is looked up once per event. The temporary borrows address and state, which outlive
  // the visit; moving the event lets handlers take its strings.
  std::visit(Background{address, state, own_user_id(state->server.auth_for(address))}, std::move(event));
}

}  // namespace kestrune::events
