#pragma once
// The Roles tab of the server settings: the open server's roles with their
// member counts on the left (created and dragged into order by those who may
// manage roles), the role editor of the selected role on the right. The tab
// shows the roles and members the state holds; it writes the role list only
// through refresh_roles and apply_role_reorder.

#include <string>
#include <variant>
#include <vector>

#include "models/channel.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

[[nodiscard]] ui::Element RolesTab(const state::AppState& state);

// Where a dragged role lands.
struct RoleDropTarget {
  struct Before {
    std::string id;
    bool operator==(const Before&) const = default;
  };
  struct After {
    std::string id;
    bool operator==(const After&) const = default;
  };
  struct End {
    bool operator==(const End&) const = default;
  };
  std::variant<Before, After, End> where;
  bool operator==(const RoleDropTarget&) const = default;
};

// Reloads the role list into the state in a task of the calling component;
// a failed load leaves the list as it is.
void refresh_roles(const state::AppState& state);

// The ids of `roles` with `dragged` moved to `target`.
[[nodiscard]] std::vector<std::string> reordered_ids(const std::vector<models::Role>& roles,
                                                     const std::string& dragged,
                                                     const RoleDropTarget& target);

// Moves `dragged` to `target` in the role order the state holds now (a drop
// reads it when it lands, so a list changed during the drag is the one
// reordered), rewrites the state's order at once, then sends the whole
// order. A refused order is said in the notice and the list is reloaded, so
// it shows the server's order.
void apply_role_reorder(state::AppState state, const std::string& dragged, RoleDropTarget target);

}  // namespace kestrune::components::settings
