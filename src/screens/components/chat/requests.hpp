#pragma once
// The chat pane's REST requests. None of them changes the message list: sent
// messages, edits, deletions and reactions arrive through the server's push
// events; only older pages are put in front of the list here. Failures go to
// the state's notice as one sentence; the sentences are chosen by the HTTP
// status the request got.
//
// Each task is spawned in the pane's scope (ui::spawn) and holds copies of
// what it needs, so a later channel switch does not redirect it.

#include <functional>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "components/chat/pane_values.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::components::chat {

// The open server's REST client with its sign-in, or none (untracked reads).
[[nodiscard]] std::optional<api::Api> open_api(const state::AppState& state);

// Posts a text message. `on_failure` runs after the notice is set (the
// composer gets the user's text back there).
[[nodiscard]] rt::Task<void> send_message_task(api::Api api, std::string channel_id, std::string content,
                                               std::optional<std::string> reply_to, state::AppState state,
                                               std::function<void()> on_failure);
[[nodiscard]] rt::Task<void> send_sticker_task(api::Api api, std::string channel_id, std::string sticker_id,
                                               std::optional<std::string> reply_to, state::AppState state);
// Encodes the edit box's text, closes the editor and sends the edit; white
// space alone keeps the box open.
[[nodiscard]] rt::Task<void> save_edit_task(state::AppState state, std::string channel_id,
                                            std::string message_id, std::string text,
                                            Signal<std::optional<std::string>> editing_id);
[[nodiscard]] rt::Task<void> delete_message_task(api::Api api, std::string channel_id, std::string message_id,
                                                 state::AppState state);

// PUT (add) or DELETE of one reaction of the user; nothing without a sign-in.
void set_reaction(const state::AppState& state, const std::string& channel_id, const std::string& message_id,
                  const std::string& emoji, bool add);
// The sentence for a failed reaction request.
[[nodiscard]] std::string reaction_failure_notice(const Error& error);

// Asks for the page before the oldest loaded message, at most one at a time.
void trigger_load_more(const state::AppState& state, const PaneValues& v);

// Loads the open channel's newest page once more, after it failed: the
// program's channel loader (app/effects) runs again and the list shows its skeleton.
void retry_channel_load(const state::AppState& state);

// Encodes composer text for sending: mentions, custom emoji, then shortcodes.
[[nodiscard]] std::string encode_for_send(const state::AppState& state, std::string_view text);

}  // namespace kestrune::components::chat
