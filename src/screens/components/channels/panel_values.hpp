#pragma once
// The channel panel's own reactive values and the small types they hold. The
// panel creates them on its first render; the groups, rows, member rows,
// menus and forms read and write them through one PanelValues bundle.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/common/draft.hpp"
#include "models/channel.hpp"
#include "models/user.hpp"
#include "rt/clock.hpp"
#include "state/handle.hpp"
#include "state/member_index.hpp"
#include "ui/html.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::channels {

template <class T>
using Signal = ui::Signal<T>;

// What the add button or a "New …" entry opened, and where.
struct AddPanel {
  enum class Kind : std::uint8_t { Menu, Channel, Category };
  Kind kind = Kind::Menu;
  std::optional<std::string> category_id;  // Channel: the category preselected
  double x = 0;
  double y = 0;
  bool operator==(const AddPanel&) const = default;
};

// What a context menu was opened on.
struct CtxTarget {
  enum class Kind : std::uint8_t { Channel, Category, Panel };
  Kind kind = Kind::Panel;
  std::string id;  // empty for Panel
  bool operator==(const CtxTarget&) const = default;
};

struct ContextMenu {
  CtxTarget target;
  double x = 0;
  double y = 0;
  bool operator==(const ContextMenu&) const = default;
};

// An id with the client position of the click or press that concerns it.
struct Anchored {
  std::string id;
  double x = 0;
  double y = 0;
  bool operator==(const Anchored&) const = default;
};

// Where a dragged channel would land.
struct DropTarget {
  enum class Kind : std::uint8_t { Above, Below, IntoCategory };
  Kind kind = Kind::Above;
  std::optional<std::string> id;  // a channel id, or the category (none: no category)
  bool operator==(const DropTarget&) const = default;
};

// Where a dragged category would land.
struct CategoryDropTarget {
  enum class Kind : std::uint8_t { Above, Below, AtEnd };
  Kind kind = Kind::AtEnd;
  std::string id;
  bool operator==(const CategoryDropTarget&) const = default;
};

struct MemberPress {
  std::string user_id;
  std::string source_channel;
  double x = 0;
  double y = 0;
  bool operator==(const MemberPress&) const = default;
};

struct MemberDrag {
  std::string user_id;
  std::string source_channel;
  bool operator==(const MemberDrag&) const = default;
};

// The 27 values, in the order the panel creates them.
struct PanelValues {
  Signal<bool> show_server_settings;
  Signal<std::set<std::string>> collapsed_categories;
  Signal<std::optional<AddPanel>> add_panel;
  Signal<std::string> add_name;
  Signal<std::string> add_kind;
  Signal<bool> add_private;
  Signal<std::string> add_description;
  Signal<std::string> add_error;
  Signal<std::optional<ContextMenu>> context_menu;
  Signal<std::optional<Anchored>> editing_channel;
  // The edit forms hold only what the user changed over the record, which
  // they show otherwise (another admin may change it while they are open).
  common::DraftField<std::string> edit_name;
  common::DraftField<std::optional<std::string>> edit_category;
  common::DraftField<bool> edit_private;
  common::DraftField<std::string> edit_description;
  Signal<std::optional<models::ChannelAccess>> edit_access;
  Signal<std::string> edit_error;
  Signal<std::optional<Anchored>> editing_category;
  common::DraftField<std::string> edit_category_name;
  Signal<std::optional<Anchored>> channel_press;
  Signal<std::optional<std::string>> dragging_channel;
  Signal<std::optional<DropTarget>> channel_drop;
  Signal<std::optional<Anchored>> category_press;
  Signal<std::optional<std::string>> dragging_category;
  Signal<std::optional<CategoryDropTarget>> category_drop;
  Signal<std::optional<MemberPress>> member_press;
  Signal<std::optional<MemberDrag>> member_drag;
  Signal<std::optional<std::string>> member_drop;
  // Requests in flight: "Create" and "Save" ignore clicks while theirs runs,
  // so a double click never creates twice or runs two saves side by side.
  Signal<bool> add_busy;
  Signal<bool> edit_busy;
  // Counts form openings; an answer applies only to the opening that asked.
  Signal<std::uint64_t> edit_generation;
};

// Creates the values (first render) or looks them up (every later render).
[[nodiscard]] PanelValues use_panel_values();

// What one panel render read, shared by reference with every row it builds.
// The lists are the state's own, held only while the render runs: handlers
// read the lists afresh when they fire, so none of them keeps a copy.
struct PanelView {
  state::AppState state;
  PanelValues v;
  const std::vector<models::Channel>& channels;
  const std::vector<models::Category>& categories;
  const std::set<std::string>& unread_channels;
  const std::map<std::string, std::uint32_t>& channel_mentions;
  const std::map<std::string, rt::Instant>& voice_active_since;
  std::optional<std::string> active_channel;
  std::optional<std::string> voice_channel;
  std::set<std::string> speaking_users;
  std::map<std::string, std::string> video_producers;
  std::string own_user_id;
  // The members of each voice channel, in the member list's order.
  const state::VoiceMembers& voice_members;
  bool can_manage_channels = false;
  bool can_move_members = false;
  // A channel, a category or a member is being dragged: only then may a
  // release stop at the row it lands on, so only then does the page wait on
  // the rows' release listeners (a click's release is only reported).
  bool dragging = false;
};

// A release listener that stops propagation during a drag: the page waits on
// it then, and only reports it otherwise, so a click does not wait on it.
[[nodiscard]] inline ui::html::Prop release_listener(bool dragging, ui::html::Prop listener) {
  return dragging ? ui::html::deciding(std::move(listener)) : ui::html::passive(std::move(listener));
}

// A pointer moved more than 4 CSS pixels along either axis from its press.
[[nodiscard]] inline bool moved_past_threshold(double x, double y, double px, double py) {
  auto far = [](double a, double b) { return (a > b ? a - b : b - a) > 4.0; };
  return far(x, px) || far(y, py);
}

}  // namespace kestrune::components::channels
