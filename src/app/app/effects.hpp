#pragma once
// The bodies of the effects the program's owner starts with its sessions
// (Program::start_sessions), each given a copy of the state. Each runs once
// the flush that made it has rendered and again when a value it read
// (tracked) changes; tests call them inside effects of their own.

#include <functional>
#include <optional>
#include <string>

#include "app/servers_file.hpp"
#include "json/unknown_keys.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::app::effects {

// "servers.json" after every write to `servers`, then the identity's vault copy.
void write_servers(const state::AppState& state, servers_file::Writer& writer);

// The preferences snapshot to the debounced writer, the audio mirrors, and
// the settings of a running microphone test.
void mirror_prefs(const state::AppState& state, const json::UnknownKeys& unknown_prefs);

// Health and public settings of every awake saved server, one after another,
// into server_has_avatar (a task of the calling scope).
void probe_servers(const state::AppState& state);

// The tray badge: anything unread on the open server, another server or a DM.
[[nodiscard]] bool badge_due(const state::AppState& state);
void send_badge(const state::AppState& state);

// The open server changed: file the unread state of the one left, reset the
// open view and start loading the new one when its connection is up.
void switch_open_server(const state::AppState& state,
                        const ui::Signal<std::optional<std::string>>& loaded_server);

// The sign-in the open channel's messages depend on: the open server's user
// id, so a refreshed token or a sleep mark does not reload the chat.
[[nodiscard]] std::optional<std::string> open_sign_in(const state::AppState& state);

// The open channel's messages: from the cache when it can be trusted, then
// the newest page from the server. Tracks the open channel, the open server,
// `sign_in` (a memo of open_sign_in) and `chat.load_retries` only. A first
// page that fails is kept in `chat.load_failure` until the next load.
void load_open_channel(const state::AppState& state, const ui::Memo<std::optional<std::string>>& sign_in);

// Marks what the user looks at read while the window has the focus.
void mark_visible_read(const state::AppState& state);

inline constexpr std::size_t kCachedMessages = 50;
inline constexpr std::size_t kCachedChannels = 10;

}  // namespace kestrune::app::effects
