/*
 * Turns the pane's actions into REST calls; a failed call ends as a notice in the application
 * state and a warning in the log. Code that starts from the state alone gets its client from
 * open_api, and without an open server or a sign-in the action ends quietly. Paging back is the
 * flow with shared state: trigger_load_more raises `loading_older` and spawns older_page_task,
 * which lowers it when its page is in, and `channel_generation` ties the request to one opening of
 * the channel. Edits are encoded here by encode_for_send, while send_message_task posts its
 * content as given.
 */
#include "components/chat/requests.hpp"

#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/failure_notice.hpp"
#include "components/chat/chat_editor.hpp"
#include "components/chat/chat_log.hpp"
#include "components/chat/markup_bridge.hpp"
#include "components/chat/text_case.hpp"
#include "models/message.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::components::chat {

std::optional<api::Api> open_api(const state::AppState& state) {
  const auto& address = state->server.active_server.peek();
  if (!address) return std::nullopt;
  auto auth = state->server.auth_for(*address);
  if (!auth) return std::nullopt;
  return api::Api{*address, auth->token};
}

// The parameters are values, not references, because the coroutine runs on after its caller has
// returned; each string can then be moved into the request.
rt::Task<void> send_message_task(api::Api api, std::string channel_id, std::string content,
                                 std::optional<std::string> reply_to, state::AppState state,
                                 std::function<void()> on_failure) {
  auto sent = co_await api.send_message(std::move(channel_id), std::move(content), std::move(reply_to));
  if (sent) co_return;  // the message arrives with the server's push
  state->desktop.show_notice(api::failure_notice("Couldn't send the message", sent.error()));
  log_chat.warn("{}", sent.error().message());
  // An empty function is allowed, and calling one would throw std::bad_function_call.
  if (on_failure) on_failure();
}

rt::Task<void> send_sticker_task(api::Api api, std::string channel_id, std::string sticker_id,
                                 std::optional<std::string> reply_to, state::AppState state) {
  auto sent = co_await api.send_sticker(std::move(channel_id), std::move(sticker_id), std::move(reply_to));
  if (sent) co_return;
  state->desktop.show_notice(api::failure_notice("Couldn't send the sticker", sent.error()));
  log_chat.warn("{}", sent.error().message());
}

rt::Task<void> save_edit_task(state::AppState state, std::string channel_id, std::string message_id,
                              std::string text, Signal<std::optional<std::string>> editing_id) {
  const std::string trimmed = trim_space(text);
  if (trimmed.empty()) co_return;  // the box stays open
  const std::string content = encode_for_send(state, trimmed);
  auto api = open_api(state);
  if (!api) co_return;
  // The editor closes only once there is text to send and a client to send it, so a missing
  // sign-in leaves the box open with the user's text. It closes before the answer is in.
  editing_id.set(std::nullopt);
  auto saved = co_await api->edit_message(std::move(channel_id), std::move(message_id), content);
  if (!saved) {
    // The row keeps its old text; say why instead of failing silently.
    state->desktop.show_notice(api::failure_notice("Couldn't save the edit", saved.error()));
    log_chat.warn("{}", saved.error().message());
  }
}

rt::Task<void> delete_message_task(api::Api api, std::string channel_id, std::string message_id,
                                   state::AppState state) {
  auto done = co_await api.delete_message(std::move(channel_id), std::move(message_id));
  if (!done) {
    state->desktop.show_notice(api::failure_notice("Couldn't delete the message", done.error()));
    log_chat.warn("{}", done.error().message());
  }
}

std::string reaction_failure_notice(const Error& error) {
  // Status 409 gets a sentence of its own; other errors go through the general wording.
  if (error.is_status(409)) return "That message already has the maximum number of different reactions.";
  return api::failure_notice("Couldn't update the reaction", error);
}

namespace {

rt::Task<void> reaction_task(api::Api api, std::string channel_id, std::string message_id, std::string emoji,
                             bool add, state::AppState state) {
  auto done = co_await api.set_reaction(std::move(channel_id), std::move(message_id), std::move(emoji), add);
  if (done) co_return;
  log_chat.warn("{}", done.error().message());
  state->desktop.show_notice(reaction_failure_notice(done.error()));
}

rt::Task<void> older_page_task(api::Api api, std::string channel_id, std::string before, PaneValues v,
                               state::AppState state, std::uint64_t generation) {
  // Still this channel's request? A switch bumps the generation and resets the flags.
  auto current = [&] {
    // The channel alone is not enough: after a switch away and back the id matches again, but the
    // generation has moved on, say from 4 to 6, and the old request must not count.
    return v.channel_generation.peek() == generation && state->chat.active_channel.peek() == channel_id;
  };
  if (auto list = v.list_element.peek()) {
    auto metrics = co_await list->measure();
    // The set anchor tells position_list that the next change of the list is older rows in front,
    // so it does not follow the bottom. The channel may have changed during the measurement, hence
    // the check before writing.
    if (metrics && current()) v.scroll_anchor.set(ScrollAnchor{metrics->scroll_top, metrics->scroll_height});
  }
  // `channel_id` is passed without a move because current() and the notice's key still read it
  // afterwards.
  auto page = co_await api.list_messages(channel_id, before);
  if (!current()) co_return;  // a late page of another channel is dropped
  // Cleared before the list changes: the positioning that the new rows set
  // off may ask for the next page at once.
  v.loading_older.set(false);
  // A notice of a failed older page lasts until one of the channel loads.
  const std::string load = fmt::format("older messages of {} on {}", channel_id, api.address);
  if (!page) {
    state->desktop.show_load_failure(load, api::failure_notice("Couldn't load older messages", page.error()));
    log_chat.warn("older messages: {}", page.error().message());
    // No rows will come, so position_list would not clear the anchor; left set, it would make the
    // next new message pass for an older page.
    v.scroll_anchor.set(std::nullopt);
    co_return;
  }
  state->desktop.load_succeeded(load);
  if (page->empty()) {
    // An empty page means the channel's beginning is reached; trigger_load_more then returns at
    // once while this flag is set.
    v.no_older.set(true);
    v.scroll_anchor.set(std::nullopt);
  } else {
    // The anchor stays set here, for position_list to consume when the rows are in.
    state->chat.prepend_older(std::move(*page));
  }
}

}  // namespace

void set_reaction(const state::AppState& state, const std::string& channel_id, const std::string& message_id,
                  const std::string& emoji, bool add) {
  auto api = open_api(state);
  if (!api) return;
  ui::spawn(reaction_task(std::move(*api), channel_id, message_id, emoji, add, state));
}

void trigger_load_more(const state::AppState& state, const PaneValues& v) {
  if (v.loading_older.peek() || v.no_older.peek()) return;
  auto api = open_api(state);
  if (!api) return;
  const auto& channel = state->chat.active_channel.peek();
  if (!channel) return;
  const auto& messages = state->chat.messages.peek();
  if (messages.empty()) return;
  // Raised after the last early return, since only the task lowers it again, and before the spawn,
  // so that another scroll event finds it set and asks for nothing.
  v.loading_older.set(true);
  ui::spawn(
      older_page_task(std::move(*api), *channel, messages.front().id, v, state, v.channel_generation.peek()));
}

void retry_channel_load(const state::AppState& state) { state->chat.retry_load(); }

std::string encode_for_send(const state::AppState& state, std::string_view text) {
  // Only an "@" can start a mention: a text without one never needs the member list.
  std::string out = text.find('@') == std::string_view::npos
                        ? std::string(text)
                        : encode_mentions(text, state->members.member_names());
  out = encode_custom_emoji(out, state->chat.custom_emojis.peek());
  return replace_shortcodes(out);
}

}  // namespace kestrune::components::chat
