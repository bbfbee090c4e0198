/*
 * Keeps the open server's clips, emoji, stickers, channels, categories and roles in step with its
 * push events. Handlers edit the shared state at once but leave costly follow-ups, namely sorting
 * and asking for the own permissions, as flags in ctx.after, so many events in one burst cause
 * each of them once. The remembered channel and category positions in ctx.after must be forgotten
 * whenever an entry is added or removed. Soundboard flashes are ended by root tasks that sleep and
 * then clear the mark.
 */
#include "events/structure_events.hpp"

#include <chrono>

#include <utility>

#include "chat_content/custom_emoji.hpp"
#include "engine_control/voice_call.hpp"
#include "events/list_rules.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::events {

namespace {

using namespace std::chrono_literals;

// How long a played clip stays marked; the flash on the member lasts for the clip's own duration
// instead.
constexpr auto kClipFlash = 700ms;

// Keeps the member's flash until its clip has played, unless a newer play replaced it.
rt::Task<void> end_member_flash(ui::Signal<std::map<std::string, state::SoundboardFlash>> flash,
                                std::string user_id, std::uint64_t stamp,
                                std::chrono::milliseconds duration) {
  // The parameters are held by value because the coroutine outlives the handler that started it,
  // and the map may change during the sleep. It is therefore searched afresh afterwards.
  co_await rt::sleep(duration);
  auto it = flash.peek().find(user_id);
  // If a play with stamp 4 lasts 3000 ms and a second play by the same member stores stamp 5 after
  // 1000 ms, the first task wakes, finds 5 and leaves the entry to the second task.
  if (it == flash.peek().end() || it->second.stamp != stamp) co_return;
  flash.write()->erase(user_id);
}

rt::Task<void> end_clip_flash(ui::Signal<std::optional<std::string>> flashed) {
  co_await rt::sleep(kClipFlash);
  flashed.set(std::nullopt);
}

}  // namespace

// ---- soundboard, emoji, stickers ----

void on_open_server(models::SoundboardCreated event, const EventContext& ctx) {
  lists::insert_if_absent(*ctx.state->voice.soundboard_clips.write(),
                          models::SoundboardClip(std::move(event)));
}

void on_open_server(models::SoundboardUpdated event, const EventContext& ctx) {
  // An update for a clip that is not listed is ignored rather than added, and write access is not
  // taken for it.
  if (!lists::has_id(ctx.state->voice.soundboard_clips.peek(), event.id)) return;
  lists::replace_if_present(*ctx.state->voice.soundboard_clips.write(),
                            models::SoundboardClip(std::move(event)));
}

void on_open_server(models::SoundboardDeleted event, const EventContext& ctx) {
  lists::remove_by_id(*ctx.state->voice.soundboard_clips.write(), event.id);
}

void on_open_server(models::EmojiCreated event, const EventContext& ctx) {
  // A repeated creation keeps the existing entry and asks for no sort.
  if (lists::has_id(ctx.state->chat.custom_emojis.peek(), event.id)) return;
  ctx.state->chat.custom_emojis.write()->push_back(models::CustomEmoji(std::move(event)));
  ctx.after.sort_emojis = true;
}

void on_open_server(models::EmojiDeleted event, const EventContext& ctx) {
  lists::remove_by_id(*ctx.state->chat.custom_emojis.write(), event.id);
  // Reactions store the emoji as text. parse_token yields nothing for text that is no custom emoji
  // token, so ordinary emoji stay, and only tokens carrying the deleted id match.
  auto names_deleted = [&](const models::Reaction& r) {
    auto token = chat_content::custom_emoji::parse_token(r.emoji);
    return token && token->id == event.id;
  };
  // Reactions in the loaded messages go as well, otherwise they would still refer to an emoji that
  // is no longer in the list.
  auto messages = ctx.state->chat.messages.write();
  for (auto& m : *messages) std::erase_if(m.reactions, names_deleted);
}

void on_open_server(models::StickersUpdated event, const EventContext& ctx) {
  ctx.state->chat.sticker_packs.set(std::move(event.packs));
}

void on_open_server(models::SoundboardPlayed event, const EventContext& ctx) {
  const auto& s = ctx.state;
  // A flash on a member needs someone to show it on and a time to end; without a player id or with
  // a duration of 0 only the clip itself is flashed below.
  if (!event.played_by_id.empty() && event.duration_ms != 0) {
    // Relaxed order is enough, as the counter only has to hand out distinct numbers and orders no
    // other data.
    const std::uint64_t stamp = NEXT_GEN.fetch_add(1, std::memory_order_relaxed);
    (*s->voice.soundboard_flash.write())[event.played_by_id] =
        state::SoundboardFlash{event.clip.emoji, stamp};
    ui::spawn_root(end_member_flash(s->voice.soundboard_flash.signal(), event.played_by_id, stamp,
                                    std::chrono::milliseconds(event.duration_ms)));
  }
  flash_soundboard_clip(s, event.channel_id, std::move(event.clip.id));
}

void flash_soundboard_clip(const state::AppState& s, const std::string& channel_id, std::string clip_id) {
  if (!is_voice_channel(s, channel_id)) return;
  s->voice.flashed_clip.set(std::move(clip_id));
  ui::spawn_root(end_clip_flash(s->voice.flashed_clip.signal()));
}

// ---- channels and categories ----

void on_open_server(models::ChannelCreated event, const EventContext& ctx) {
  // Adding an entry can shift the others, so positions found earlier in the burst are no longer
  // valid.
  ctx.after.channel_positions.forget();
  // A creation for a channel already listed replaces it, unlike a repeated category creation,
  // which is ignored.
  lists::upsert(*ctx.state->chat.channels.write(), models::Channel(std::move(event)));
  ctx.after.sort_channels = true;
}

void on_open_server(models::ChannelUpdated event, const EventContext& ctx) {
  const auto& s = ctx.state;
  // The voice channel's name is kept separately for the call, so a rename has to reach it too. The
  // name is read here, before the event is moved into the list.
  if (ctx.voice_server && is_voice_channel(s, event.id)) s->voice.voice_channel_name.set(event.name);
  auto channels = s->chat.channels.write();
  // The entry is overwritten in place, which moves nothing, so the remembered positions stay
  // usable for further updates in the burst. An unknown id finds nothing and is not added.
  if (auto* found = ctx.after.channel_positions.find(*channels, event.id))
    *found = models::Channel(std::move(event));
  ctx.after.sort_channels = true;
}

void on_open_server(models::ChannelDeleted event, const EventContext& ctx) {
  const auto& s = ctx.state;
  // Leave the call before its channel disappears from the list.
  if (ctx.voice_server && is_voice_channel(s, event.id)) engine_control::leave_voice(s);
  ctx.after.channel_positions.forget();
  lists::remove_by_id(*s->chat.channels.write(), event.id);
  const auto& open = s->chat.active_channel.peek();
  // Deselects the channel if it was open, so the active id does not point at an entry that is
  // gone.
  if (open && *open == event.id) s->chat.active_channel.set(std::nullopt);
}

void on_open_server(models::CategoryCreated event, const EventContext& ctx) {
  if (lists::has_id(ctx.state->chat.categories.peek(), event.id)) return;
  ctx.after.category_positions.forget();
  ctx.state->chat.categories.write()->push_back(models::Category(std::move(event)));
  ctx.after.sort_categories = true;
}

void on_open_server(models::CategoryUpdated event, const EventContext& ctx) {
  auto categories = ctx.state->chat.categories.write();
  if (auto* found = ctx.after.category_positions.find(*categories, event.id))
    *found = models::Category(std::move(event));
  ctx.after.sort_categories = true;
}

void on_open_server(models::CategoryDeleted event, const EventContext& ctx) {
  ctx.after.category_positions.forget();
  lists::remove_by_id(*ctx.state->chat.categories.write(), event.id);
}

// ---- the server ----

void on_open_server(models::ServerUpdated event, const EventContext& ctx) {
  const auto& s = ctx.state;
  s->server.server_name.set(event.name);
  // Avatar flags and versions are kept by server address, so the active address serves as the key;
  // with no active server only the name is set.
  if (const auto& open = s->server.active_server.peek()) note_server_avatar(s, *open, event.has_avatar);
}

void note_server_avatar(const state::AppState& s, const std::string& address, bool has_avatar) {
  (*s->server.server_has_avatar.write())[address] = has_avatar;
  // operator[] creates a missing entry, so the first update for an address needs no preparation.
  ++(*s->server.server_avatar_versions.write())[address];
}

// ---- roles and permissions ----
//
// The own permissions can change only with a role the user holds, or with
// the user's own roles; the server also says "user_permissions_updated" to
// those whose permissions changed. A new role is held by nobody until a
// "user_roles_updated" gives it out, which asks then: its creation does not.

void on_open_server(models::RoleCreated event, const EventContext& ctx) {
  // The sort is requested only when add_role reports true.
  if (ctx.state->members.add_role(models::Role(std::move(event)))) ctx.after.sort_roles = true;
}

void on_open_server(models::RoleUpdated event, const EventContext& ctx) {
  // A new name, colour or place leaves the permission names the user has as
  // they were: only a change of the role's permissions (or a role not listed
  // here, whose old permissions are unknown) can give another answer.
  const models::Role* listed = ctx.state->members.role(event.id);
  // The comparison must precede update_role, which replaces the permissions it reads. Changing a
  // role's colour alone requests the sort but does not call role_changed.
  if (!listed || listed->permissions != event.permissions) ctx.after.role_changed(event.id);
  ctx.state->members.update_role(models::Role(std::move(event)));
  ctx.after.sort_roles = true;
}

// Once a burst has decided to ask for the permissions, further deletions skip the check, as one
// request covers them all.
void on_open_server(models::RoleDeleted event, const EventContext& ctx) {
  // Asked before the role leaves the own row.
  if (!ctx.after.ask_permissions && may_hold_any(ctx.state, {event.id})) ctx.after.ask_permissions = true;
  ctx.state->members.remove_role(event.id);
}

void on_open_server(models::UserRolesUpdated event, const EventContext& ctx) {
  ctx.state->members.change_member(event.user_id,
                                   [&](models::OnlineUser& m) { m.role_ids = std::move(event.role_ids); });
  // Only role_ids was moved out above, so user_id is still valid here.
  if (is_own_user(ctx.state, event.user_id)) ctx.after.ask_permissions = true;
}

void on_open_server(models::UserPermissionsUpdated event, const EventContext& ctx) {
  if (is_own_user(ctx.state, event.user_id)) ctx.after.ask_permissions = true;
}

}  // namespace kestrune::events
