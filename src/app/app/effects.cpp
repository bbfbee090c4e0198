/*
 * Holds the bodies of the effects that follow the state: they write lists and preferences to disk,
 * probe servers, drive the tray badge, swap the data of the open server, load the open channel and
 * mark it read. What a function reads with get() or read() makes it run again on a change; peek()
 * and untrack() read without that, and are used where a function also writes the signal or where a
 * change should not restart it. Switching servers empties the shared chat signals before new data
 * is loaded. Loading a channel numbers each run, so that a slow answer can tell that a newer run
 * has taken over.
 */
#include "app/effects.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include <fmt/format.h>

#include "account/server_list.hpp"
#include "api/client.hpp"
#include "api/failure_notice.hpp"
#include "app/restore.hpp"
#include "app/servers_file.hpp"
#include "base/config_dir.hpp"
#include "base/log.hpp"
#include "desktop/tray.hpp"
#include "dm/conversations.hpp"
#include "dm/sealing.hpp"
#include "engine_control/audio.hpp"
#include "engine_control/read_marks.hpp"
#include "session/server_connection.hpp"
#include "settings/prefs_file.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::app::effects {

namespace {
const base::log::Logger effects_logger("app");
}

// The sign-in side is told of the list whatever became of the write, as save() gives no result
// that is looked at here.
void write_servers(const state::AppState& state, servers_file::Writer& writer) {
  // A failed write is said in the window (by the writer) and retried by the next change of the list.
  writer.save(state->server.servers.get());
  account::note_server_list(state);
}

void mirror_prefs(const state::AppState& state, const json::UnknownKeys& unknown_prefs) {
  models::Prefs snapshot = prefs_snapshot(state, unknown_prefs);
  // Copied out before the snapshot is moved into save_prefs; read afterwards, it would come from a
  // moved-from object.
  const models::AudioSettings audio = snapshot.audio;
  settings::save_prefs(std::move(snapshot));
  engine_control::sync_audio_mirrors(state);
  // Tracked, so that a microphone test that starts is handed the settings too.
  (void)state->voice.mic_test_running.read();
  engine_control::send_audio_settings(state, audio);
}

namespace {

// Asks one server after the other, so a slow one delays those behind it. A server that fails
// either question is skipped and keeps the has_avatar entry it had.
rt::Task<void> probe(std::vector<std::string> addresses, ui::Signal<std::map<std::string, bool>> has_avatar) {
  for (const auto& address : addresses) {
    const api::Api probe_api = api::Api::create(address);
    auto healthy = co_await probe_api.health();
    if (!healthy) continue;
    const api::Api info_api = api::Api::create(address);
    auto info = co_await info_api.get_server_info();
    if (!info) continue;
    has_avatar.update([&](std::map<std::string, bool>& m) { m[address] = info->has_avatar; });
  }
}

}  // namespace

void probe_servers(const state::AppState& state) {
  std::vector<std::string> awake;
  // get() ties the probe to the server list: each change of the list probes the awake servers
  // again.
  for (const auto& entry : state->server.servers.get())
    if (state->server_awake(entry)) awake.push_back(entry.address);
  ui::spawn(probe(std::move(awake), state->server.server_has_avatar.signal()));
}

// Stops at the first unread thing found. The signals after it are then not subscribed, which is
// enough: the answer stays true until one of those already read changes. A server summary counts
// by its channels; mentions without a channel do not light the badge.
bool badge_due(const state::AppState& state) {
  if (!state->chat.unread_channels.read().empty()) return true;
  for (const auto& [address, summary] : state->server.server_unread.read())
    if (!summary.channels.empty()) return true;
  return !state->dm.unread.read().empty();
}

void send_badge(const state::AppState& state) { (void)desktop::tray::TRAY_BADGE_TX.send(badge_due(state)); }

// Must run once per real switch. loaded_server remembers whose data the shared signals hold, and
// it is peeked, so that setting it here does not start the effect again.
void switch_open_server(const state::AppState& state,
                        const ui::Signal<std::optional<std::string>>& loaded_server) {
  auto& s = *state;
  const std::optional<std::string> current = s.server.active_server.get();
  const std::optional<std::string> previous = loaded_server.peek();
  if (previous == current) return;
  loaded_server.set(current);
  const std::optional<std::string> voice = s.voice.voice_server.peek();

  // The counts of the server being left are saved before the signals are emptied below, and only
  // while it still has a connection task. Mentions are summed over its channels: 2 in one and 1 in
  // another give 3. A summary with nothing in it is not stored.
  if (previous && s.server.connection_tasks.peek().contains(*previous)) {
    state::ServerUnread summary;
    summary.channels = s.chat.unread_channels.peek();
    for (const auto& [channel, count] : s.chat.channel_mentions.peek()) summary.mentions += count;
    if (summary.mentions != 0 || !summary.channels.empty())
      s.server.server_unread.update([&](auto& m) { m.insert_or_assign(*previous, std::move(summary)); });
  }
  // Leaving the server of the running call while streams are being watched puts the viewer dock
  // into its chat layout.
  if (previous && voice == previous && !s.streams.viewers.peek().empty())
    s.streams.dock_mode.set(state::ViewerLayoutMode::Chat);
  // These four lists are kept during a call, because the call goes on while another server is
  // open.
  if (!voice) {
    s.streams.video_producers.set({});
    s.streams.live_streams.set({});
    s.streams.listen_hosts.set({});
    s.streams.stream_producers.set({});
  }
  // From here on nothing of the previous server may stay, or its channels and messages would show
  // under the new one. With no server open the function ends after this, leaving the page empty.
  s.chat.channels.set({});
  s.chat.categories.set({});
  s.members.online_users.set({});
  s.voice.soundboard_clips.set({});
  s.chat.custom_emojis.set({});
  s.chat.sticker_packs.set({});
  s.voice.soundboard_flash.set({});
  s.chat.active_channel.set(std::nullopt);
  s.chat.messages.set({});
  s.chat.pending_read_channel.set(std::nullopt);
  s.chat.load_failure.set(std::nullopt);
  s.server.server_data_loaded.set(false);
  s.chat.message_cache.set({});
  s.server.ws_tx.set(std::nullopt);
  s.chat.unread_channels.set({});
  s.chat.channel_mentions.set({});
  if (!current) return;

  // The open server's unread state lives in the chat signals, so its saved summary goes.
  s.server.server_unread.update([&](auto& m) { m.erase(*current); });
  // Untracked, so that a changed sign-in alone does not run the switch again.
  const auto auth = ui::untrack([&] { return s.server.current_auth(); });
  if (!auth) return;
  const auto& statuses = s.server.conn_statuses.peek();
  auto status = statuses.find(*current);
  // A server that is not connected yet gets neither queue nor data here; ws_tx stays empty from
  // the reset above.
  if (status == statuses.end() || status->second != state::ConnStatus::Connected) return;
  const auto& queues = s.server.ws_tx_by_server.peek();
  auto queue = queues.find(*current);
  s.server.ws_tx.set(queue == queues.end() ? std::nullopt : std::optional(queue->second));
  ui::spawn(session::load_server_data(api::Api{*current, auth->token}, *current, *auth, state));
}

// Gives just the user id, so a renewed token for the same user compares equal and does not reload
// the open channel through the memo.
std::optional<std::string> open_sign_in(const state::AppState& state) {
  auto auth = state->server.current_auth();
  if (!auth) return std::nullopt;
  return auth->user_id;
}

namespace {

using MessageList = std::vector<models::Message>;

// Fetches the newest state of a channel that load_open_channel has already put on show, either
// from the cache or as an empty list. The generation and both names are compared after the wait,
// since the user may have moved on meanwhile.
rt::Task<void> fetch_channel(state::AppState state, std::string channel, std::string address,
                             std::string token, std::optional<MessageList> cached, std::uint64_t generation) {
  const api::Api api{address, token};  // a named local: g++ 12 mishandles braced temporaries in co_await
  auto page = co_await api.list_messages(channel, std::nullopt);
  // A later load (another channel, another server, or this one again) owns the list now.
  if (state->chat.load_generation.peek() != generation || state->chat.active_channel.peek() != channel ||
      state->server.active_server.peek() != address) {
    effects_logger.debug("dropped a late answer for {} on {}", channel, address);
    co_return;
  }
  // A notice of this channel's failed load lasts until it loads.
  const std::string load = fmt::format("the messages of {} on {}", channel, address);
  if (!page) {
    // With cached messages on show, a failed refresh is only logged: the reader still has
    // something to read. Without them the failure is shown.
    if (!cached) {
      const std::string sentence = api::failure_notice("Couldn't load the messages", page.error());
      state->desktop.show_load_failure(load, sentence);
      state->chat.load_failure.set(state::ChannelLoadFailure{channel, sentence});
      effects_logger.warn("loading the channel failed: {}", page.error().message());
    } else {
      effects_logger.warn("refreshing cached channel failed: {}", page.error().message());
    }
  } else {
    state->desktop.load_succeeded(load);
    // A page replaces cached messages only if the list is still the cached copy. If 50 were cached
    // and a live message made them 51 during the fetch, the page is dropped, as it may lack that
    // message. An equal page is not set either, which spares a redraw.
    if (!cached || (state->chat.messages.peek() == *cached && *page != *cached))
      state->chat.messages.set(std::move(*page));
  }
  state->chat.pending_read_channel.set(channel);
}

}  // namespace

void load_open_channel(const state::AppState& state, const ui::Memo<std::optional<std::string>>& sign_in) {
  auto& s = *state;
  // Whatever this run decides, answers to the earlier runs are out of date.
  const std::uint64_t generation = s.chat.load_generation.peek() + 1;
  // Raised before any early return, so closing the channel or signing out also makes a running
  // fetch out of date. The number is peeked above; with get() this write would restart the effect.
  s.chat.load_generation.set(generation);
  const auto channel = s.chat.active_channel.get();
  if (!channel) return;
  const auto address = s.server.active_server.get();
  if (!address) return;
  if (!sign_in.get()) return;
  const auto auth = s.server.auth_for(*address);
  if (!auth) return;
  (void)s.chat.load_retries.get();  // "Try again" loads the open channel once more
  s.chat.load_failure.set(std::nullopt);

  // pending_read_channel names the channel whose messages are on show. When another one opens, the
  // end of that list is parked under the old name, replacing an earlier copy. New entries go to
  // the back, so one channel over the limit drops the entry parked longest ago. Reloading the same
  // channel parks nothing.
  if (const auto& parked = s.chat.pending_read_channel.peek(); parked && *parked != *channel) {
    const MessageList& shown = s.chat.messages.peek();
    const std::size_t keep = std::min(kCachedMessages, shown.size());
    MessageList tail(shown.end() - static_cast<std::ptrdiff_t>(keep), shown.end());
    s.chat.message_cache.update([&](auto& cache) {
      std::erase_if(cache, [&](const auto& e) { return e.first == *parked; });
      cache.emplace_back(*parked, std::move(tail));
      if (cache.size() > kCachedChannels)
        cache.erase(cache.begin(),
                    cache.begin() + static_cast<std::ptrdiff_t>(cache.size() - kCachedChannels));
    });
  }

  const bool unread = s.chat.unread_channels.peek().contains(*channel);
  // A cached copy would lack the unread messages, and may lack the message to jump to, so in both
  // cases the channel loads afresh.
  const bool usable = !unread && !s.chat.jump_to_message.peek();
  std::optional<MessageList> cached;
  if (auto& cache = s.chat.message_cache.peek();
      std::ranges::find(cache, *channel, &std::pair<std::string, MessageList>::first) != cache.end()) {
    // The entry leaves the cache even when it is not usable, so an outdated copy cannot turn up at
    // a later visit.
    s.chat.message_cache.update([&](auto& list) {
      auto it = std::ranges::find(list, *channel, &std::pair<std::string, MessageList>::first);
      if (usable) cached = std::move(it->second);
      list.erase(it);
    });
  }
  if (cached) {
    s.chat.messages.set(*cached);
    s.chat.pending_read_channel.set(*channel);
  } else {
    s.chat.messages.set({});
    s.chat.pending_read_channel.set(std::nullopt);
  }

  // Worked out after the cache was judged, because marking the channel read may clear the very
  // unread entry that decision needs. A muted channel is marked at each opening.
  const bool mark =
      unread || s.chat.channel_mentions.peek().contains(*channel) ||
      ui::untrack([&] { return s.chat.channel_notify_level(*channel); }) == models::ChannelNotifyLevel::muted;
  if (mark) engine_control::mark_channel_read(state, *channel);

  // The cached list goes along as the copy that fetch_channel compares with the list on show.
  ui::spawn(fetch_channel(state, *channel, *address, auth->token, std::move(cached), generation));
}

// Nothing is marked while the window lacks the focus; gaining it runs this again. Both flags are
// read before the first return, so either one restarts the function.
void mark_visible_read(const state::AppState& state) {
  auto& s = *state;
  const bool focused = s.desktop.window_focused.get();
  const bool hub = s.dm.hub_open.get();
  if (!focused) return;
  if (hub) {
    const auto peer = s.dm.active.get();
    if (!peer) return;
    // Only the open conversation is marked, and the search ends at it whether or not it had unread
    // messages.
    for (const auto& row : dm::conversations(state)) {
      if (row.key != *peer) continue;
      if (row.has_unread) dm::mark_read(state, row);
      return;
    }
    return;
  }
  const auto channel = s.chat.active_channel.get();
  if (!channel) return;
  // The unread set is tracked, so a message that arrives in the channel on show is marked read at
  // once. The check also ends the cycle: once the channel has left the set, a further run does
  // nothing.
  if (s.chat.unread_channels.get().contains(*channel)) engine_control::mark_channel_read(state, *channel);
}

}  // namespace kestrune::app::effects
