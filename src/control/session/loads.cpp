// The data loads of a server: everything the open server shows, and the
// unread summary of a server that is not open. All requests of a load start
// together; each result is applied on its own, and only while the server is
// still the one they were loaded for.

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/failure_notice.hpp"
#include "engine_control/read_marks.hpp"
#include "engine_control/streams.hpp"
#include "rt/clock.hpp"
#include "rt/combinators.hpp"
#include "session/log.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"
#include "state/server_activity.hpp"

namespace kestrune::session {

namespace {

// Empty until its request has ended, then the result, be it value or error. So *slot is the result
// and **slot the value, and neither may be read before join_all has returned.
template <class T>
using Slot = std::optional<Result<T>>;

// Runs one bounded request into its slot, so requests of different types
// can be awaited together.
template <class T>
rt::Task<void> into(api::Call<T> call, Slot<T>& slot) {
  // A failure is stored like a value, so after join_all the slots can be dereferenced without
  // asking whether they were filled.
  slot.emplace(co_await rt::timeout(kRestTimeout, std::move(call)));
}

bool muted(const state::AppState& state, const std::string& channel_id) {
  return state->chat.channel_notify_level(channel_id) == models::ChannelNotifyLevel::muted;
}

// Asked again after the requests were awaited, since the user may have opened another server
// meanwhile.
bool same_open_server(const state::AppState& state, const std::string& address) {
  return state->server.active_server.peek() == address;
}

// The name of one part of one server's data among the loads a notice may
// speak of.
std::string part_load(const std::string& address, std::string_view what) {
  // Success and failure must build the same key, or a later load could not take back the notice.
  // The address in it keeps one server's success from clearing another's failure.
  return fmt::format("{} of {}", what, address);
}

// A part of the server's data that did not load is said in the window by
// its kind of failure (the detail goes to the log), until a later load of
// the server brings that part.
template <class T>
void tell_part(const state::AppState& state, const std::string& address, std::string_view what,
               const Slot<T>& slot) {
  // Asks just whether the load succeeded, which stays true after the value was moved out; callers
  // may therefore store the value first and call this afterwards.
  if (*slot) return state->desktop.load_succeeded(part_load(address, what));
  const Error& error = slot->error();
  logger.warn("failed to load {}: {}", what, error.message());
  state->desktop.show_load_failure(part_load(address, what),
                                   api::failure_notice(fmt::format("Couldn't load {}", what), error));
}

// Until the user sets a status text here, the one shown is the open
// server's record of it: set on another device, or in an earlier session.
void follow_own_status_text(const state::AppState& state, const std::string& own_id) {
  if (state->presence.status_text_set_here.peek()) return;
  const auto& rows = state->members.online_users.peek();
  const auto own = std::ranges::find(rows, own_id, &models::OnlineUser::id);
  // Without an own row in the list the shown text stays as it is, and an equal text is not set
  // again.
  if (own == rows.end() || own->status_text == state->presence.status_text.peek()) return;
  state->presence.status_text.set(own->status_text);
}

}  // namespace

// Sends the read marks still owed to this server, one after the other. A mark is dropped from the
// pending set once it was sent; a failed one stays for the next load and does not hold up the
// rest, though each may take up to kRestTimeout.
rt::Task<void> flush_pending_reads(api::Api api, std::string address, state::AppState state) {
  std::vector<std::string> channels;
  // The channels are copied out first: the set can change while a request is awaited, and the loop
  // below erases from it.
  for (const auto& [server, channel] : state->chat.pending_reads.peek()) {
    if (server == address) channels.push_back(channel);
  }
  for (auto& channel : channels) {
    auto sent = co_await rt::timeout(kRestTimeout, api.mark_channel_read(channel));
    if (sent) state->chat.pending_reads.update([&](auto& pending) { pending.erase({address, channel}); });
  }
}

rt::Task<void> load_server_data(api::Api api, std::string address, models::AuthResponse auth,
                                state::AppState state) {
  // Awaited before the unread lists are requested; otherwise the server could still report
  // channels as unread that were already read here.
  co_await flush_pending_reads(api, address, state);

  Slot<std::vector<models::Channel>> channels;
  Slot<std::vector<models::Category>> categories;
  Slot<std::vector<models::Role>> roles;
  Slot<std::vector<models::UserEntry>> users;
  Slot<std::vector<std::string>> permissions;
  Slot<models::ServerInfo> info;
  Slot<std::vector<models::SoundboardClip>> clips;
  Slot<std::vector<std::string>> unread;
  Slot<std::vector<api::MentionCount>> mentions;
  Slot<std::vector<api::VoiceActivity>> voice;
  Slot<std::vector<models::CustomEmoji>> emojis;
  Slot<std::vector<models::StickerPack>> stickers;
  // The tasks write into the slots above by reference, so the slots have to outlive them; join_all
  // returns before any slot is read.
  std::vector<rt::Task<void>> requests;
  requests.push_back(into(api.list_channels(), channels));
  requests.push_back(into(api.list_categories(), categories));
  requests.push_back(into(api.list_roles(), roles));
  requests.push_back(into(api.list_users(), users));
  // Drawn just before the request and handed back with its answer below, which ties the answer to
  // this request and not to another one.
  const std::uint64_t permissions_number = state->members.permissions_asked();
  requests.push_back(into(api.get_my_permissions(auth.user_id), permissions));
  requests.push_back(into(api.get_server_info(), info));
  requests.push_back(into(api.list_soundboard(), clips));
  requests.push_back(into(api.list_unread_channels(), unread));
  requests.push_back(into(api.list_unread_mentions(), mentions));
  requests.push_back(into(api.list_voice_activity(), voice));
  requests.push_back(into(api.list_emojis(), emojis));
  requests.push_back(into(api.list_stickers(), stickers));
  co_await rt::join_all(std::move(requests));

  // Stored under the address, so it is right even if another server was opened meanwhile and goes
  // before that check. It also has to come before the moves below, which empty both lists.
  if (*channels && *users)
    state::server_activity::set_snapshot(state->server.server_activity, address, **channels, **users);
  // The fields set from here on mostly carry no address, so a late result would overwrite the data
  // of the server now open. One check is enough because nothing below suspends.
  if (!same_open_server(state, address)) co_return;

  std::optional<std::string> restored;
  if (*channels) {
    std::optional<std::string> last;
    for (const auto& entry : state->server.servers.peek()) {
      if (entry.address == address) {
        last = entry.last_channel;
        break;
      }
    }
    if (last) {
      for (const auto& channel : **channels) {
        // The last channel is reopened only if it is still in the list and a text channel.
        // Otherwise restored stays empty and the active channel is left alone.
        if (channel.id == *last && channel.kind == "text") {
          restored = *last;
          state->chat.active_channel.set(restored);
          break;
        }
      }
    }
    state->chat.channels.set(std::move(**channels));
  }
  tell_part(state, address, "the channels", channels);

  if (*unread) {
    auto ids = std::move(**unread);
    // The restored channel is about to be shown, so it counts as read. With a, b and c unread, a
    // restored and b muted, a is marked read and the set becomes just c.
    if (restored && std::find(ids.begin(), ids.end(), *restored) != ids.end())
      engine_control::mark_channel_read(state, *restored);
    std::set<std::string> kept;
    for (auto& id : ids) {
      // An empty restored differs from every id, so with no channel restored this drops muted ones
      // alone.
      if (id != restored && !muted(state, id)) kept.insert(std::move(id));
    }
    state->chat.unread_channels.set(std::move(kept));
  } else {
    logger.warn("failed to load unread channels: {}", unread->error().message());
  }

  // Set even when the request failed, then as an empty map, so counts of a previously open server
  // do not linger. The same holds for the voice times below.
  std::map<std::string, std::uint32_t> mention_map;
  if (*mentions) {
    for (const auto& m : **mentions) {
      if (m.channel_id != restored) mention_map[m.channel_id] = m.count;
    }
  }
  state->chat.channel_mentions.set(std::move(mention_map));

  std::map<std::string, rt::Instant> active_since;
  if (*voice) {
    const rt::Instant now = rt::clock()->now();
    // The server sends a duration, not a time of day, so its clock need not agree with ours: 90000
    // ms elapsed gives a start 90 s before now.
    for (const auto& v : **voice) active_since[v.channel_id] = now - std::chrono::milliseconds(v.elapsed_ms);
  }
  state->voice.voice_active_since.set(std::move(active_since));

  if (*categories) state->chat.categories.set(std::move(**categories));
  tell_part(state, address, "the categories", categories);
  if (*users) {
    // The rows must be in place first, as the own status text is looked up in them.
    state->members.online_users.set(models::member_rows(std::move(**users)));
    follow_own_status_text(state, auth.user_id);
  }
  tell_part(state, address, "the members", users);
  if (*roles) state->members.roles.set(std::move(**roles));
  tell_part(state, address, "the roles", roles);
  if (*permissions) state->members.permissions_answered(permissions_number, std::move(**permissions));
  tell_part(state, address, "your permissions", permissions);

  if (*info) {
    state->server.server_name.set((*info)->name);
    state->server.server_version.set((*info)->server_version);
    state->server.server_has_avatar.update([&](auto& flags) { flags[address] = (*info)->has_avatar; });
  }
  if (*clips) state->voice.soundboard_clips.set(std::move(**clips));
  // A failed load empties these lists instead of keeping what was there, so another server's
  // emojis and stickers are not offered here.
  state->chat.custom_emojis.set(*emojis ? std::move(**emojis) : std::vector<models::CustomEmoji>{});
  state->chat.sticker_packs.set(*stickers ? std::move(**stickers) : std::vector<models::StickerPack>{});
  engine_control::reload_streams(state);
  // Says that the load ran to its end, not that every part arrived: failed parts do not hold it
  // back, while the early return above leaves it unset.
  state->server.server_data_loaded.set(true);
}

// Channels and users are requested only for the activity snapshot; the summary itself comes from
// the unread and mention lists.
rt::Task<void> load_background_unread(api::Api api, std::string address, state::AppState state) {
  co_await flush_pending_reads(api, address, state);

  Slot<std::vector<std::string>> unread;
  Slot<std::vector<api::MentionCount>> mentions;
  Slot<std::vector<models::Channel>> channels;
  Slot<std::vector<models::UserEntry>> users;
  std::vector<rt::Task<void>> requests;
  requests.push_back(into(api.list_unread_channels(), unread));
  requests.push_back(into(api.list_unread_mentions(), mentions));
  requests.push_back(into(api.list_channels(), channels));
  requests.push_back(into(api.list_users(), users));
  co_await rt::join_all(std::move(requests));

  if (*channels && *users)
    state::server_activity::set_snapshot(state->server.server_activity, address, **channels, **users);
  // The reverse of the check in load_server_data: a server opened meanwhile is no longer a
  // background one, so no summary is stored for it.
  if (same_open_server(state, address)) co_return;

  state::ServerUnread summary;
  if (*unread) {
    for (auto& id : **unread) {
      if (!muted(state, id)) summary.channels.insert(std::move(id));
    }
  }
  if (*mentions) {
    for (const auto& m : **mentions) {
      // Muted channels add nothing: with 2 mentions in a and 5 in a muted b, the sum is 2.
      if (!muted(state, m.channel_id)) summary.mentions += m.count;
    }
  }
  // A server with nothing unread has no entry at all, and the map is not touched when there was
  // none to remove.
  if (summary.channels.empty() && summary.mentions == 0) {
    if (state->server.server_unread.peek().contains(address))
      state->server.server_unread.update([&](auto& all) { all.erase(address); });
  } else {
    state->server.server_unread.update([&](auto& all) { all.insert_or_assign(address, std::move(summary)); });
  }
}

}  // namespace kestrune::session
