#pragma once
// The engine half of writing in a conversation, for the pane's tasks: send a
// text through the picked route, save an edit, delete a message. A 409 answer
// (the server holds other keys than the ones used) reloads the keys once and
// tries again only when the peer's key did not change. Errors are the user's
// sentences, shown unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "rt/task.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"

namespace kestrune::dm {

inline constexpr std::string_view kNoServerReachable =
    "None of the servers you share with them are reachable right now";
inline constexpr std::string_view kKeysStillRejected =
    "The server still rejected the message's encryption keys after refreshing them";

// Seals `text` with time stamp `ts` for the conversation's picked route,
// posts it and puts the server's envelope into the loaded history.
// Errors: kNoServerReachable, "Not logged in", seal_for's, the key repair's,
// kKeysStillRejected, and the server's or the HTTP client's own text.
[[nodiscard]] rt::Task<Result<void>> send_text(state::AppState state, state::Conversation conversation,
                                               std::string text, std::int64_t ts);
// Replaces the text of an own message on its server; the list changes with the server's event.
// Errors: "Not logged in", seal_for's, the key repair's, kKeysStillRejected,
// and the server's or the HTTP client's own text.
[[nodiscard]] rt::Task<Result<void>> save_edit(state::AppState state, state::DmMsg message, std::string text,
                                               std::int64_t ts);
// Errors: "Not logged in", "delete failed: {}" (the reason).
[[nodiscard]] rt::Task<Result<void>> delete_message(state::AppState state, state::DmMsg message);

}  // namespace kestrune::dm
