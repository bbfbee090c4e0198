/*
 * Shows the role list, reordered by dragging, beside the editor of one role. A drag passes through
 * the signals in RolesValues: a press on an item records drag_press, movement in the list turns it
 * into dragging, movement over another item sets drop_target, and the release clears them and
 * calls apply_role_reorder. That changes the local list at once and sends the same order to the
 * server; if the request fails, refresh_roles asks for the server's list again. Item handlers stop
 * the events they have dealt with, and the rest go on to the list's handlers.
 */
#include "components/settings/server_roles.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "components/common/icons.hpp"
#include "components/settings/role_editor.hpp"
#include "components/settings/server_settings.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"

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

// Filled by position in RolesTab. selected_role and dragging have the same type, so swapping them
// on one side alone would still compile.
struct RolesValues {
  ui::Signal<std::optional<std::string>> selected_role;
  // Set from the press until the release or until the pointer leaves the list. While dragging is
  // empty, the press may still turn out to be a plain click.
  ui::Signal<std::optional<RoleDragPress>> drag_press;
  ui::Signal<std::optional<std::string>> dragging;
  ui::Signal<std::optional<RoleDropTarget>> drop_target;
  ui::Signal<bool> creating;
};

// A press becomes a drag once the pointer moves this far on one axis.
constexpr double kRoleDragSlop = 4;
// Above this offset into an item a drop lands below it.
constexpr double kRoleItemHalf = 16;

// A failed request leaves the list as it is and shows nothing.
rt::Task<void> load_roles_task(api::Api api, state::AppState state) {
  auto roles = co_await api.list_roles();
  if (roles) state->members.roles.set(std::move(*roles));
}

// creating stays set for the length of the request and on_create ignores presses meanwhile, so a
// second click doesn't make a second role.
rt::Task<void> create_role_task(api::Api api, state::AppState state, RolesValues v) {
  v.creating.set(true);
  auto role = co_await api.create_role("new role", "#99aab5");
  v.creating.set(false);
  if (!role) {
    const auto text = fmt::format("Couldn't create a role: {}", role.error().message());
    settings_log().warn("roles: {}", text);
    state->desktop.notice.set(text);
    co_return;
  }
  // Until the refreshed list arrives this id may match no role, and RolesTab shows the first one
  // in the meantime.
  v.selected_role.set(role->id);
  refresh_roles(state);
}

// Success needs no further step, because apply_role_reorder has already put the order in place.
// After a failure the reload replaces that local order with the server's.
rt::Task<void> send_role_order(api::Api api, state::AppState state,
                               std::vector<std::pair<std::string, std::int64_t>> order) {
  auto sent = co_await api.reorder_roles(std::move(order));
  if (sent) co_return;
  const auto text = fmt::format("Couldn't reorder the roles: {}", sent.error().message());
  settings_log().warn("roles: {}", text);
  state->desktop.notice.set(text);
  refresh_roles(state);
}

bool member_holds_role(const models::OnlineUser& user, const std::string& role_id) {
  return std::ranges::find(user.role_ids, role_id) != user.role_ids.end();
}

}  // namespace

// Starts the load and returns at once; the list changes later, when the answer arrives. Without an
// API it does nothing.
void refresh_roles(const state::AppState& state) {
  auto api = api_for(state);
  if (!api) return;
  ui::spawn(load_roles_task(std::move(*api), state));
}

// The dragged id is left out first and then inserted beside the target, so no index needs
// correcting for its old place. With a, b, c, d: dropping d before b gives a, d, b, c, and
// dropping a after c gives b, c, a, d.
std::vector<std::string> reordered_ids(const std::vector<models::Role>& rendered, const std::string& dragged,
                                       const RoleDropTarget& target) {
  std::vector<std::string> ids;
  for (const auto& role : rendered)
    if (role.id != dragged) ids.push_back(role.id);
  // Taken only once ids is filled, since push_back can invalidate iterators. An End target keeps
  // this value, and a target id that isn't found comes to the same, so the role is appended.
  auto at = ids.end();
  if (const auto* before = std::get_if<RoleDropTarget::Before>(&target.where)) {
    at = std::ranges::find(ids, before->id);
  } else if (const auto* after = std::get_if<RoleDropTarget::After>(&target.where)) {
    at = std::ranges::find(ids, after->id);
    // For an id that isn't found the iterator is already at the end and must not be stepped past
    // it.
    if (at != ids.end()) ++at;
  }
  ids.insert(at, dragged);
  return ids;
}

// rendered is the list the user saw while dragging, and the one in the state may have changed
// since. Ids gone from the state are skipped, and roles it has gained keep the position they came
// with.
void apply_role_reorder(state::AppState state, const std::vector<models::Role>& rendered,
                        const std::string& dragged, RoleDropTarget target) {
  const auto ids = reordered_ids(rendered, dragged, target);
  state->members.roles.update([&](std::vector<models::Role>& roles) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto found = std::ranges::find(roles, ids[i], &models::Role::id);
      if (found != roles.end()) found->position = static_cast<std::int64_t>(i);
    }
    // Sorts by the numbers just assigned, so it has to follow the loop. Roles that share a
    // position keep their present order.
    std::ranges::stable_sort(roles, {}, &models::Role::position);
  });
  auto api = api_for(state);
  if (!api) return;
  std::vector<std::pair<std::string, std::int64_t>> order;
  // The same numbering as was set locally, counted from 0 and sent for every id, not just for the
  // role that moved.
  for (std::size_t i = 0; i < ids.size(); ++i) order.emplace_back(ids[i], static_cast<std::int64_t>(i));
  ui::spawn(send_role_order(std::move(*api), std::move(state), std::move(order)));
}

ui::Element RolesTab(const state::AppState& state) {
  const auto& s = *state;
  // A copy that stays put for the whole render: effective points into it, and the drop handlers
  // capture it as the order the user saw.
  const std::vector<models::Role> roles = s.members.roles.get();
  const std::vector<models::OnlineUser> members = s.members.online_users.get();
  const auto perms = s.members.my_permissions.get();
  const bool can_manage_roles = holds_key(perms, "manage_roles");
  const bool can_manage_members = holds_key(perms, "manage_members");
  const RolesValues v{ui::use_signal(std::optional<std::string>{}),
                      ui::use_signal(std::optional<RoleDragPress>{}),
                      ui::use_signal(std::optional<std::string>{}),
                      ui::use_signal(std::optional<RoleDropTarget>{}), ui::use_signal(false)};
  const auto on_deleted = ui::use_callback([v] { v.selected_role.set(std::nullopt); });

  const auto selected = v.selected_role.get();
  const models::Role* effective = nullptr;
  if (selected) {
    auto found = std::ranges::find(roles, *selected, &models::Role::id);
    if (found != roles.end()) effective = &*found;
  }
  // With no selection, or one naming a role that is no longer listed, the first role is shown.
  // Past the empty-list return below, effective is never null, and the editor at the end relies on
  // that.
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

  const auto dragging = v.dragging.get();
  const auto drop = v.drop_target.get();
  std::vector<ui::Element> items;
  for (const auto& role : roles) {
    std::string classes = "ss-role-item";
    // Compares addresses, so the loop has to walk roles by reference; a copy would never match.
    if (&role == effective) classes += " selected";
    if (dragging == role.id) classes += " dragging";
    // Only the item named by the target is marked, on top for Before and at the bottom for After.
    // An End target names no item.
    if (drop && drop->where == decltype(drop->where){RoleDropTarget::Before{role.id}})
      classes += " drag-over-top";
    if (drop && drop->where == decltype(drop->where){RoleDropTarget::After{role.id}})
      classes += " drag-over-bottom";
    const auto count =
        std::ranges::count_if(members, [&](const auto& m) { return member_holds_role(m, role.id); });
    const std::string id = role.id;
    items.push_back(
        div({cls(classes), style(fmt::format("--role-color: {};", role.color)),
             on_click([v, id](ui::Event&) { v.selected_role.set(id); }),
             on_mousedown([v, id, can_manage_roles](ui::Event& e) {
               // dragging is set only from a recorded press, so this one check keeps other
               // buttons, and users without manage_roles, from starting a drag.
               if (!can_manage_roles || e.button() != 0) return;
               v.drag_press.set(RoleDragPress{id, e.client_x(), e.client_y()});
             }),
             on_mousemove([v, id](ui::Event& e) {
               const auto dragged = v.dragging.peek();
               // With no drag yet the event must go on to the list, where list_move turns a press
               // into a drag.
               if (!dragged || *dragged == id) return;
               e.stop_propagation();
               // A y of 15 within the item means before it, and 16 or more means after it. Both
               // arms name the variant type because Before and After are different types that the
               // conditional could not join; decltype doesn't read the target being initialised.
               RoleDropTarget target{e.element_y() < kRoleItemHalf
                                         ? decltype(target.where){RoleDropTarget::Before{id}}
                                         : decltype(target.where){RoleDropTarget::After{id}}};
               // The pointer sends many moves within one half of an item, so the signal, which the
               // render reads, is written only when the target differs.
               if (v.drop_target.peek() != target) v.drop_target.set(std::move(target));
             }),
             on_mouseup([v, id, state, roles](ui::Event& e) {
               v.drag_press.set(std::nullopt);
               const auto dragged = v.dragging.peek();
               if (!dragged) return;
               v.dragging.set(std::nullopt);
               e.stop_propagation();
               // Without a recorded target, as when no move over another item came before the
               // release, the drop counts as after this item.
               RoleDropTarget target =
                   v.drop_target.peek().value_or(RoleDropTarget{RoleDropTarget::After{id}});
               v.drop_target.set(std::nullopt);
               // A role dropped on itself stays where it is. reordered_ids would not find it as a
               // target and would move it to the end.
               if (*dragged != id) apply_role_reorder(state, roles, *dragged, std::move(target));
             })},
            ui::when(can_manage_roles,
                     [] { return span({cls("ss-grip")}, common::line_icon("grip-vertical", 12)); }),
            span({cls("ss-role-dot")}), span({cls("ss-role-item-name")}, role.name),
            span({cls("ss-role-item-count"), title("Members with this role")}, std::to_string(count)))
            .with_key(role.id));
  }

  auto list_move = [v](ui::Event& e) {
    if (v.dragging.peek()) return;
    const auto press = v.drag_press.peek();
    if (!press) return;
    // Each axis is measured alone and the limit itself is not enough: 3 across and 3 down is still
    // a click, so is 4 across, and 5 starts the drag.
    if (std::abs(e.client_x() - press->x) > kRoleDragSlop ||
        std::abs(e.client_y() - press->y) > kRoleDragSlop)
      v.dragging.set(press->id);
  };
  // An item stops the release of a drag that ends on it, so a drag that ends here was let go over
  // the list's free space and the role goes to the end.
  auto list_up = [v, state, roles](ui::Event&) {
    v.drag_press.set(std::nullopt);
    v.drop_target.set(std::nullopt);
    const auto dragged = v.dragging.peek();
    if (!dragged) return;
    v.dragging.set(std::nullopt);
    apply_role_reorder(state, roles, *dragged, RoleDropTarget{RoleDropTarget::End{}});
  };
  // Leaving the list gives the drag up: all three signals are cleared and the order stays as it
  // was.
  auto list_leave = [v](ui::Event&) {
    v.drag_press.set(std::nullopt);
    v.dragging.set(std::nullopt);
    v.drop_target.set(std::nullopt);
  };

  return div(
      {cls("ss-roles")},
      div({cls("ss-role-sidebar")},
          div({cls("ss-role-sidebar-head")},
              span({cls("ss-eyebrow")}, fmt::format("Roles — {}", roles.size())),
              ui::when(can_manage_roles,
                       [&] {
                         return button({cls("ss-icon-btn"), title("Create role"), on_click(on_create)},
                                       common::line_icon("plus", 15));
                       })),
          div({cls("ss-role-list"), on_mousemove(list_move), on_mouseup(list_up), on_mouseleave(list_leave)},
              std::move(items)),
          ui::when(can_manage_roles,
                   [] {
                     return div({cls("ss-role-sidebar-hint")},
                                "Drag to reorder. A member's highest role sets their name color.");
                   })),
      ui::component(RoleEditor, RoleEditorPropsWithOwner{*effective, state, members, can_manage_roles,
                                                         can_manage_members, on_deleted})
          .with_key(effective->id));
}

}  // namespace kestrune::components::settings
