/*
 * Applies presence, profile and ban events to the members of the open server. Most handlers pass a
 * short lambda to change_member, which hands it to the member store together with the event's user
 * id. Typing and speaking marks are held outside the member rows, so the offline and voice-link
 * handlers clear those separately. Events arrive by value so that their strings can be moved into
 * the row, while user_id stays intact as the key. A ban or deletion of the own account takes
 * another path and returns before any row is touched.
 */
#include "events/member_events.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine_control/server_sign_out.hpp"
#include "state/app_state.hpp"

namespace kestrune::events {

namespace {

template <class F>
void change_member(const EventContext& ctx, const std::string& user_id, F&& change) {
  ctx.state->members.change_member(user_id, std::forward<F>(change));
}

}  // namespace

// ---- presence and device ----

void on_open_server(models::UserOnline event, const EventContext& ctx) {
  const auto& members = ctx.state->members;
  if (!members.member(event.user_id)) {
    members.add_member(models::OnlineUser::announced(std::move(event.user_id), std::move(event.username),
                                                     std::move(event.role), event.mobile));
    return;
  }
  // A member already listed keeps the row, so fields not named here, such as bio or voice channel,
  // survive coming online again. Status and status text start afresh, so nothing from before the
  // absence lingers.
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) {
    m.online = true;
    m.role = std::move(event.role);
    m.mobile = event.mobile;
    m.status = "online";
    m.status_text.reset();
  });
}

void on_open_server(models::UserOffline event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) {
    m.online = false;
    // With keep_voice set the user goes offline but still counts as being in the voice channel.
    if (!event.keep_voice) m.voice_channel_id.reset();
  });
  // Typing marks are kept per channel, so the user may stand in several sets. The read-only search
  // comes first, and write access is taken only when there is a mark to remove.
  const auto& typing = ctx.state->chat.typing_users;
  const bool typing_anywhere = std::ranges::any_of(
      typing.peek(), [&](const auto& channel) { return channel.second.contains(event.user_id); });
  if (!typing_anywhere) return;
  auto marks = typing.write();
  // Channels left with no typist are dropped from the map. For user u1, {a: {u1}, b: {u1, u2}}
  // becomes {b: {u2}}. erase returns the next iterator, so the loop must not advance again after
  // it.
  for (auto it = marks->begin(); it != marks->end();) {
    it->second.erase(event.user_id);
    it = it->second.empty() ? marks->erase(it) : std::next(it);
  }
}

// With manual_status "invisible", an own event saying "idle" clears the manual choice; an own
// "invisible", or an event about somebody else, leaves it alone. The member row takes the new
// status in all these cases.
void on_open_server(models::UserPresenceUpdated event, const EventContext& ctx) {
  const auto& s = ctx.state;
  // The server reports the own presence as visible: hand-chosen invisibility is over.
  if (is_own_user(s, event.user_id) && event.status != "invisible" &&
      s->presence.manual_status.peek() == "invisible")
    s->presence.manual_status.set(std::nullopt);
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) { m.status = std::move(event.status); });
}

void on_open_server(models::UserStatusTextUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) { m.status_text = std::move(event.text); });
}

void on_open_server(models::UserDeviceUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) { m.mobile = event.mobile; });
}

void on_open_server(models::VoiceLinkUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) { m.voice_link_lost = event.lost; });
  const auto& speaking = ctx.state->voice.speaking_users;
  // Only a lost link removes the speaking mark; a restored link does not put one back.
  if (event.lost && speaking.peek().contains(event.user_id)) speaking.write()->erase(event.user_id);
}

// ---- profile and names ----

void on_open_server(models::UsernameUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) { m.username = std::move(event.username); });
}

void on_open_server(models::ProfileUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) {
    m.tagline = std::move(event.tagline);
    m.bio = std::move(event.bio);
  });
}

void on_open_server(models::IdNameUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [&](models::OnlineUser& m) { m.id_name = std::move(event.id_name); });
}

void on_open_server(models::UserAvatarUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id, [](models::OnlineUser& m) { m.has_avatar = true; });
}

void on_open_server(models::DmKeyUpdated event, const EventContext& ctx) {
  change_member(ctx, event.user_id,
                [&](models::OnlineUser& m) { m.dm_public_key = std::move(event.public_key); });
}

// ---- bans and deletions ----

void on_open_server(models::UserBanned event, const EventContext& ctx) {
  // The own account must be tested first: force_logout ends the sign-in, and the row edit below is
  // meant for other members.
  if (is_own_user(ctx.state, event.user_id)) {
    engine_control::force_logout(ctx.state, ctx.address, "You have been banned from this server.");
    return;
  }
  // A banned member stays listed, marked and offline, whereas a deleted one is removed from the
  // store.
  change_member(ctx, event.user_id, [](models::OnlineUser& m) {
    m.banned = true;
    m.online = false;
    m.voice_channel_id.reset();
  });
}

void on_open_server(models::UserUnbanned event, const EventContext& ctx) {
  // Lifts the mark only; online state and voice channel stay as they are until their own events
  // arrive.
  change_member(ctx, event.user_id, [](models::OnlineUser& m) { m.banned = false; });
}

void on_open_server(models::UserDeleted event, const EventContext& ctx) {
  if (is_own_user(ctx.state, event.user_id)) {
    engine_control::force_logout(ctx.state, ctx.address, "Your account was deleted from this server.");
    return;
  }
  ctx.state->members.remove_member(event.user_id);
}

}  // namespace kestrune::events
