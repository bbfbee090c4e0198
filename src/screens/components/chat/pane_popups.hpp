#pragma once
// The chat pane's menus and popups, each present exactly while its pane value
// is set: the message context menu, the composer context menu, the three
// emoji pickers, the image lightbox, the reaction tooltip; and the header's
// tools and the row of pasted files waiting to be sent.

#include <memory>
#include <vector>

#include "components/chat/message_row.hpp"
#include "components/chat/pane_values.hpp"
#include "models/message.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::chat {

using Values = std::shared_ptr<const PaneValues>;

[[nodiscard]] ui::Element header_tools(const state::AppState& s, const Values& v, bool clock_24h);
[[nodiscard]] ui::Element message_menu_backdrop(const state::AppState& s, const Values& v);
[[nodiscard]] ui::Element message_menu(const state::AppState& s, const Values& v,
                                       const std::vector<models::Message>& messages, const RowShared& shared,
                                       bool can_send, bool can_pin);
[[nodiscard]] ui::Element lightbox(const state::AppState& s, const Values& v);
[[nodiscard]] ui::Element composer_menu(const state::AppState& s, const Values& v);
[[nodiscard]] ui::Element pickers(const state::AppState& s, const Values& v);
[[nodiscard]] ui::Element reaction_tooltip(const Values& v);
[[nodiscard]] ui::Element pending_files_bar(const state::AppState& s, const Values& v);

// Opens the composer's picker above the composer box.
[[nodiscard]] rt::Task<void> pick_composer_emoji_position(Signal<std::optional<PickerAnchor>> anchor);

}  // namespace kestrune::components::chat
