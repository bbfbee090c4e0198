#pragma once
// The network work of the conversation pane: the first history page and older
// pages from every shared server, sending, saving an edit, deleting and
// reacting. Each is a task of the pane (it ends with the pane) and reports a
// failure as the sentence the pane shows in its error line.

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::dm {

// A page holds at most this many messages; a shorter one is the last.
inline constexpr std::size_t kPageSize = 50;

// The newest page from each shared server, opened and merged with what the
// state already holds for the conversation, then the conversation is marked
// read. The history counts as complete only when every server answered with
// a short page: a failed server keeps "Load older" on offer. When no server
// answers and nothing is held, nothing is stored, so the pane can offer to try again.
[[nodiscard]] rt::Task<void> load_conversation(state::AppState state, state::ConversationKey key);
// The page before the oldest held message of each server the list holds messages from.
[[nodiscard]] rt::Task<void> load_older(state::AppState state, state::ConversationKey key);

// The time stamp of a new message: now, or one past the conversation's newest
// message when that lies at most five minutes ahead (a peer's clock a little
// ahead still leaves the new message last).
[[nodiscard]] std::int64_t next_message_time(const state::AppState& state, const state::ConversationKey& key,
                                             std::int64_t now_ms);
// The wall clock in milliseconds since 1970.
[[nodiscard]] std::int64_t now_ms();

// Takes the composer's text out of the page (PageElement::dm_input, the mirror when the
// page has none), sends it through the engine and, on failure, shows the
// error and puts the text back into a composer that is still empty.
[[nodiscard]] rt::Task<void> send_from_composer(state::ConversationKey key, state::AppState state,
                                                ui::Signal<std::string> composer_text,
                                                ui::Signal<std::optional<std::string>> send_error);

// Closes the edit box and saves its text; an empty text sends nothing and keeps the box.
[[nodiscard]] rt::Task<void> save_edit_from_box(state::AppState state, state::DmMsg message,
                                                ui::Signal<std::optional<state::DmMsg>> editing,
                                                std::string box_text,
                                                ui::Signal<std::optional<std::string>> send_error);

// Awaits an engine operation and shows its error, if any, in `send_error`.
[[nodiscard]] rt::Task<void> report_to(rt::Task<Result<void>> operation,
                                       ui::Signal<std::optional<std::string>> send_error);

}  // namespace kestrune::components::dm
