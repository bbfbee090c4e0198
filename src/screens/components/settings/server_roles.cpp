/*
 * Draws the role list beside its editor and turns mouse events on the list into a new role order.
 * The tab creates one set of signals and hands it to the items, so a press, the drag it grows into
 * and the drop target are shared by the items' handlers and the list's. Events reach an item first
 * and bubble to the list, which handles what no item has stopped. A drop rewrites the order in the
 * state before the request goes out, and a refused request reloads the list.
 */
#include "components/settings/server_roles.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.hpp"
#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/settings/role_editor.hpp"
#include "components/settings/server_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

// A press on a role item, in client coordinates.
struct RoleDragPress {
  std::string id;
  double x = 0;
  double y = 0;
  bool operator==(const RoleDragPress&) const = default;
};

// The signals of one tab, copied into handlers and tasks. A drag fills three of them in turn:
// drag_press on mouse down, dragging once the pointer has passed the slop, drop_target while it is
// over another item. Releasing the button over the list or leaving it clears all three.
struct RolesValues {
  ui::Signal<std::optional<std::string>> selected_role;
  ui::Signal<std::optional<RoleDragPress>> drag_press;
  ui::Signal<std::optional<std::string>> dragging;
  ui::Signal<std::optional<RoleDropTarget>> drop_target;
  ui::Signal<bool> creating;
  // The role just created, whose name field takes the focus as its editor shows.
  ui::Signal<std::optional<std::string>> created_role;
  bool operator==(const RolesValues&) const = default;
};

// A role the user picks: its editor shows without taking the focus.
void pick_role(const RolesValues& v, const std::string& id) {
  v.created_role.set(std::nullopt);
  v.selected_role.set(id);
}

// A press becomes a drag once the pointer moves this far on one axis.
constexpr double kRoleDragSlop = 4;
// Above this offset into an item a drop lands below it.
constexpr double kRoleItemHalf = 16;

rt::Task<void> load_roles_task(api::Api api, state::AppState state) {
  auto roles = co_await api.list_roles();
  if (roles) state->members.replace_roles(std::move(*roles));
}

rt::Task<void> create_role_task(api::Api api, state::AppState state, RolesValues v) {
  v.creating.set(true);
  auto role = co_await api.create_role("new role", "#99aab5");
  v.creating.set(false);
  if (!role) {
    const auto text = fmt::format("Couldn't create a role: {}", role.error().message());
    settings_log().warn("roles: {}", text);
    state->desktop.show_notice(text);
    co_return;
  }
  // RolesTab looks this id up in the state's list, so until the role is there it shows the first
  // one. Once the role arrives both signals match it, and its editor is the one told to take the
  // focus.
  v.created_role.set(role->id);
  v.selected_role.set(role->id);
  refresh_roles(state);
}

rt::Task<void> send_role_order(api::Api api, state::AppState state,
                               std::vector<std::pair<std::string, std::int64_t>> order) {
  auto sent = co_await api.reorder_roles(std::move(order));
  if (sent) co_return;
  const auto text = fmt::format("Couldn't reorder the roles: {}", sent.error().message());
  settings_log().warn("roles: {}", text);
  state->desktop.show_notice(text);
  refresh_roles(state);
}

}  // namespace

void refresh_roles(const state::AppState& state) {
  auto api = api_for(state);
  if (!api) return;
  ui::spawn(load_roles_task(std::move(*api), state));
}

std::vector<std::string> reordered_ids(const std::vector<models::Role>& roles, const std::string& dragged,
                                       const RoleDropTarget& target) {
  std::vector<std::string> ids;
  for (const auto& role : roles)
    if (role.id != dragged) ids.push_back(role.id);
  // Taken after the loop, since push_back can invalidate iterators. It is also the answer for End,
  // and a Before or After whose role has gone from the list comes to the same: find returns the
  // end, and the dragged role lands last.
  auto at = ids.end();
  if (const auto* before = std::get_if<RoleDropTarget::Before>(&target.where)) {
    at = std::ranges::find(ids, before->id);
  } else if (const auto* after = std::get_if<RoleDropTarget::After>(&target.where)) {
    at = std::ranges::find(ids, after->id);
    // Insertion puts the role in front of the iterator, so After steps past its role, but not past
    // the end. With roles a, b, c, d and a dropped after c, ids is b, c, d, the iterator moves
    // from c to d, and the result is b, c, a, d.
    if (at != ids.end()) ++at;
  }
  ids.insert(at, dragged);
  return ids;
}

void apply_role_reorder(state::AppState state, const std::string& dragged, RoleDropTarget target) {
  const auto& current = state->members.roles.peek();
  // A role deleted while it was dragged has no place to take.
  if (std::ranges::find(current, dragged, &models::Role::id) == current.end()) return;
  const auto ids = reordered_ids(current, dragged, target);
  state->members.place_roles(ids);
  auto api = api_for(state);
  if (!api) return;
  std::vector<std::pair<std::string, std::int64_t>> order;
  // A role's position is its index, counted from 0 at the top, and all roles are sent, not just
  // the moved one: b, c, a becomes (b, 0), (c, 1), (a, 2).
  for (std::size_t i = 0; i < ids.size(); ++i) order.emplace_back(ids[i], static_cast<std::int64_t>(i));
  ui::spawn(send_role_order(std::move(*api), std::move(state), std::move(order)));
}

namespace {

// One role item's pitch in the list: the item's fixed 32 px (the stylesheet
// sets it) and the list's 2 px gap. Rows not rendered count this much.
constexpr double kRoleRowHeight = 32 + 2;

struct RoleItemProps {
  models::Role role;
  std::size_t count = 0;
  bool selected = false;
  bool can_manage_roles = false;
  state::AppState state;
  RolesValues v;
  bool operator==(const RoleItemProps&) const = default;
};

// One role of the list. It reads the drag's values itself, so a drag that
// moves from item to item renders the items in view and not the whole tab.
// Its handlers hold the role's id only: a drop reads the order the state
// holds when it happens.
ui::Element RoleItem(const RoleItemProps& p) {
  const auto& role = p.role;
  const auto v = p.v;
  const auto dragging = v.dragging.get();
  const auto drop = v.drop_target.get();
  std::string classes = "ss-role-item";
  if (p.selected) classes += " selected";
  if (dragging == role.id) classes += " dragging";
  // The comparison covers the variant's alternative as well as the id, so Before and After the
  // same role mark different edges.
  if (drop && drop->where == decltype(drop->where){RoleDropTarget::Before{role.id}})
    classes += " drag-over-top";
  if (drop && drop->where == decltype(drop->where){RoleDropTarget::After{role.id}})
    classes += " drag-over-bottom";
  const std::string id = role.id;
  const bool can_manage_roles = p.can_manage_roles;
  const auto state = p.state;
  return div({cls(classes), style(fmt::format("--role-color: {};", role.color)),
              on_click([v, id](ui::Event&) { pick_role(v, id); }),
              on_mousedown([v, id, can_manage_roles](ui::Event& e) {
                // Only the primary button of someone who may manage roles arms a drag. Without a
                // stored press list_move does nothing, so this one check keeps everyone else from
                // dragging.
                if (!can_manage_roles || e.button() != 0) return;
                // The press may become a drag: the page must not start a text
                // selection that would follow the pointer over the tab.
                e.prevent_default();
                v.drag_press.set(RoleDragPress{id, e.client_x(), e.client_y()});
              }),
              on_mousemove([v, id](ui::Event& e) {
                const auto dragged = v.dragging.peek();
                // No drag yet, or the pointer is over the dragged role itself: the event goes on
                // to the list, where list_move may start the drag.
                if (!dragged || *dragged == id) return;
                e.stop_propagation();
                RoleDropTarget target{e.element_y() < kRoleItemHalf
                                          ? decltype(target.where){RoleDropTarget::Before{id}}
                                          : decltype(target.where){RoleDropTarget::After{id}}};
                // The items in view read this signal, so it is written only when the item or the
                // half under the pointer changes, not on every mouse move.
                if (v.drop_target.peek() != target) v.drop_target.set(std::move(target));
              }),
              on_mouseup([v, id, state](ui::Event& e) {
                v.drag_press.set(std::nullopt);
                const auto dragged = v.dragging.peek();
                if (!dragged) return;
                v.dragging.set(std::nullopt);
                e.stop_propagation();
                // With no target recorded, a drop counts as landing after this item. A drop on the
                // dragged role itself only ends the drag: reordered_ids takes that role out before
                // it looks for the target, so it would not find it and would send the role to the
                // end.
                RoleDropTarget target =
                    v.drop_target.peek().value_or(RoleDropTarget{RoleDropTarget::After{id}});
                v.drop_target.set(std::nullopt);
                if (*dragged != id) apply_role_reorder(state, *dragged, std::move(target));
              })},
             ui::when(can_manage_roles,
                      [] { return span({cls("ss-grip")}, common::line_icon("grip-vertical", 12)); }),
             span({cls("ss-role-dot")}), span({cls("ss-role-item-name"), common::isolated_name()}, role.name),
             span({cls("ss-role-item-count"), title("Members with this role")}, std::to_string(p.count)));
}

// How many members hold each role, in one pass over the members.
std::unordered_map<std::string, std::size_t> holder_counts(const std::vector<models::OnlineUser>& members) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& m : members) {
    const auto& ids = m.role_ids;
    // The search covers only the ids before this one, so it returns the current position exactly
    // when the id has not come up yet. For ids a, b, a the third search finds the first a, and a
    // is counted once for this member.
    for (auto it = ids.begin(); it != ids.end(); ++it)
      if (std::find(ids.begin(), it, *it) == it) ++counts[*it];  // a role listed twice counts once
  }
  return counts;
}

}  // namespace

ui::Element RolesTab(const state::AppState& state) {
  const auto& s = *state;
  const std::vector<models::Role>& roles = s.members.roles.read();
  const std::vector<models::OnlineUser>& members = s.members.online_users.read();
  const bool can_manage_roles = s.members.holds(models::Permission::ManageRoles);
  const bool can_manage_members = s.members.holds(models::Permission::ManageMembers);
  // Braces evaluate left to right, so the signals are made in the order of the fields of
  // RolesValues. The hooks of the tab run above the return for an empty list, so each render calls
  // the same ones in the same sequence.
  const RolesValues v{ui::use_signal(std::optional<std::string>{}),
                      ui::use_signal(std::optional<RoleDragPress>{}),
                      ui::use_signal(std::optional<std::string>{}),
                      ui::use_signal(std::optional<RoleDropTarget>{}),
                      ui::use_signal(false),
                      ui::use_signal(std::optional<std::string>{})};
  const auto on_deleted = ui::use_callback([v] { v.selected_role.set(std::nullopt); });
  // Only the items in and near the view are built: a server may hold
  // thousands of roles.
  const auto list = ui::use_virtual_list({.count = roles.size(), .row_height = kRoleRowHeight},
                                         [&](std::size_t i) -> const std::string& { return roles[i].id; });

  const auto selected = v.selected_role.get();
  // Points into the vector the items are drawn from, which lets the item lambda tell the selected
  // role by its address. A selected id that is no longer in the list falls back to the first role.
  // It stays null only when there are no roles, and that case returns before the editor
  // dereferences it.
  const models::Role* effective = nullptr;
  if (selected) {
    auto found = std::ranges::find(roles, *selected, &models::Role::id);
    if (found != roles.end()) effective = &*found;
  }
  if (!effective && !roles.empty()) effective = &roles.front();

  auto on_create = [state, v](ui::Event&) {
    if (v.creating.peek()) return;
    auto api = api_for(state);
    if (!api) return;
    ui::spawn(create_role_task(std::move(*api), state, v));
  };

  if (roles.empty()) {
    return div(
        {cls("ss-empty")}, common::line_icon("shield", 28), div({cls("ss-empty-title")}, "No roles yet"),
        div({cls("ss-empty-text")},
            "Roles group members together, give them a name color, and decide what they're allowed to do."),
        ui::when(can_manage_roles, [&] {
          return button({cls("primary-btn"), on_click(on_create)}, "Create a role");
        }));
  }

  const auto counts = holder_counts(members);
  auto item = [&](std::size_t i) {
    const auto& role = roles[i];
    const auto count = counts.find(role.id);
    return ui::component(RoleItem, RoleItemProps{role, count == counts.end() ? 0 : count->second,
                                                 &role == effective, can_manage_roles, state, v});
  };

  auto list_move = [v](ui::Event& e) {
    if (v.dragging.peek()) return;
    const auto press = v.drag_press.peek();
    if (!press) return;
    // The distance is taken per axis and has to exceed the slop: from a press at x 100, 104 is
    // still a click and 105 starts the drag. The dragged id is the pressed role's, whichever item
    // the pointer has reached by now.
    if (std::abs(e.client_x() - press->x) > kRoleDragSlop ||
        std::abs(e.client_y() - press->y) > kRoleDragSlop)
      v.dragging.set(press->id);
  };
  // Gets the releases no item has stopped, such as one below the last role, which moves the
  // dragged role to the end. The press is cleared even without a drag, otherwise a later mouse
  // move could start one with no button held.
  auto list_up = [v, state](ui::Event&) {
    v.drag_press.set(std::nullopt);
    v.drop_target.set(std::nullopt);
    const auto dragged = v.dragging.peek();
    if (!dragged) return;
    v.dragging.set(std::nullopt);
    apply_role_reorder(state, *dragged, RoleDropTarget{RoleDropTarget::End{}});
  };
  // Leaving the list gives the drag up: no order is applied, and coming back with the button still
  // down does not resume it.
  auto list_leave = [v](ui::Event&) {
    v.drag_press.set(std::nullopt);
    v.dragging.set(std::nullopt);
    v.drop_target.set(std::nullopt);
  };

  return div({cls("ss-roles")},
             div({cls("ss-role-sidebar")},
                 div({cls("ss-role-sidebar-head")},
                     span({cls("ss-eyebrow")}, fmt::format("Roles — {}", roles.size())),
                     ui::when(can_manage_roles,
                              [&] {
                                return button({cls("ss-icon-btn"), title("Create role"), on_click(on_create)},
                                              common::line_icon("plus", 15));
                              })),
                 list.view({cls("ss-role-list"), on_mousemove(list_move), on_mouseup(list_up),
                            on_mouseleave(list_leave)},
                           item),
                 ui::when(can_manage_roles,
                          [] {
                            return div({cls("ss-role-sidebar-hint")},
                                       "Drag to reorder. A member's highest role sets their name color.");
                          })),
             ui::component(RoleEditor, RoleEditorPropsWithOwner{*effective, state, members, can_manage_roles,
                                                                can_manage_members, on_deleted,
                                                                v.created_role.get() == effective->id})
                 .with_key(effective->id));
}

}  // namespace kestrune::components::settings
