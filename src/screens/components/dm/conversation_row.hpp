#pragma once
// One row of the conversation: avatar or time gutter, the head of an author
// group, the text with its linked images (loaded only when the user asks),
// the edit box while the message is edited, the reaction chips and the
// add-reaction buttons. The row keeps no state: its handlers write the
// pane's values, and the pane draws the menus and pickers they open.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/dm_local.hpp"
#include "state/dm_state.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::dm {

// An image of a message: (URL, file name).
using ImageRef = std::pair<std::string, std::string>;

struct ContextMenu {
  state::DmMsg message;
  std::optional<ImageRef> image;  // opened on an attachment image
  double x = 0;
  double y = 0;
  bool operator==(const ContextMenu&) const = default;
};
struct ReactionTarget {
  state::DmMsg message;
  double x = 0;
  double y = 0;
  bool operator==(const ReactionTarget&) const = default;
};
struct Tooltip {
  std::string text;
  double x = 0;
  double y = 0;
  bool operator==(const Tooltip&) const = default;
};
struct PickerPlace {
  double x = 0;
  double y = 0;
  bool from_bottom_right = true;
  bool operator==(const PickerPlace&) const = default;
};

// Messages of one author through one route at most this far apart form a group.
inline constexpr std::int64_t kGroupGapMs = 300000;

// What the rows read and write of the pane.
struct PaneContext {
  state::AppState state;
  state::Conversation conversation;
  std::vector<models::DmRoute> usable_routes;
  bool compact = false;
  bool clock_24h = false;
  ui::Signal<std::optional<state::DmMsg>> editing;
  ui::Signal<std::string> edit_text;
  ui::Signal<std::optional<std::string>> send_error;
  ui::Signal<std::optional<PickerPlace>> edit_picker_at;
  ui::Signal<std::set<std::string>> failed_images;
  ui::Signal<std::set<std::string>> shown_images;  // remote images the user chose to load
  ui::Signal<std::optional<ImageRef>> lightbox;
  ui::Signal<std::optional<ContextMenu>> context_menu;
  ui::Signal<std::optional<ReactionTarget>> reaction_picker;
  ui::Signal<std::optional<Tooltip>> reaction_tooltip;
};

// Whether the message at `index` continues the group of the one before it.
[[nodiscard]] bool continues_group(const std::vector<state::DmMsg>& messages, std::size_t index);

// (emoji, mine, theirs) of each chip: the peer's reactions first, then the user's own others.
struct ReactionChip {
  std::string emoji;
  bool mine = false;
  bool theirs = false;
};
[[nodiscard]] std::vector<ReactionChip> reaction_chips(const state::DmMsg& message);

// The row of messages[index].
[[nodiscard]] ui::Element dm_message_row(const std::vector<state::DmMsg>& messages, std::size_t index,
                                         const PaneContext& context);

}  // namespace kestrune::components::dm
