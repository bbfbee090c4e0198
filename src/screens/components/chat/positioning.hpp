#pragma once
// Where the message list stands: the positioning effect that runs on every
// change of the message list (a channel opening, older pages put in front,
// new messages at the bottom, a list too short to scroll), the jump to one
// message with its glow, and the first message a freshly opened channel shows.

#include <optional>
#include <string>

#include "components/chat/pane_values.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/page.hpp"

namespace kestrune::components::chat {

inline constexpr const char* kNotLoaded =
    "That message is further back \u2014 scroll up to load older messages.";

// The message another screen asked for, else the first that arrived unseen.
[[nodiscard]] std::optional<std::string> initial_scroll_target(const state::AppState& state,
                                                               const std::optional<std::string>& channel);
// Takes the list to its very end and holds it there while rows grow (a
// channel opened, Jump to Latest).
void scroll_to_bottom(bool smooth);
// Keeps following the newest rows (rows or images came in at the bottom),
// unless the reader has scrolled away from the bottom in the meantime: the
// page decides, since the list's own scroll report may still be on its way.
void follow_bottom();
// The list goes to a row of its own choosing (a jump, the first unseen
// message): it stops holding its bottom until the reader comes back there.
void release_bottom();
// Asks the list to bring a loaded message to the centre and lets it glow for 2.5 s.
void jump_to_message(const state::AppState& state, const PaneValues& v, const std::string& message_id);
// The script that smoothly centres the row of a message the page holds (the
// list lets go of its bottom first).
[[nodiscard]] std::string center_row_script(const std::string& message_id);
// One run of the positioning effect (the effect subscribes to the message list only).
void position_list(const state::AppState& state, const PaneValues& v);
// How close to the top of the loaded history the view may come before the
// next older page is asked for: a few screens, so that the page is in before
// the reader gets there (never less than 150 px).
[[nodiscard]] double fetch_ahead_distance(double client_height);
// The list element's scroll listener.
void on_list_scroll(const state::AppState& state, const PaneValues& v, double scroll_top,
                    double scroll_height, double client_height);
// Installs the list's hold on its bottom (assets/chat/message_list.js), once
// per list element: the list stays at its end while its box or its rows
// change height, until the reader scrolls away.
[[nodiscard]] std::string bottom_hold_script();

}  // namespace kestrune::components::chat
