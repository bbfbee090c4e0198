/*
 * Draws the member list of a server, with its header and the context menu. Users are split into
 * admins, others online, and offline; with grouping on, the online ones are split again by their
 * top role. The lists hold references to the user entries in the shared state, so they serve only
 * for the current draw. A row's right click writes a menu signal owned by the panel, and the panel
 * then draws the menu from that signal. The collapsed and grouping choices are kept in the
 * preferences.
 */
#include "components/members/users_panel.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/skeletons.hpp"
#include "components/members/member_menu.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"

namespace kestrune::components::members {

using namespace ui::html;
using Members = std::vector<std::reference_wrapper<const models::OnlineUser>>;

namespace {

// By the names' UTF-8 bytes, no case folding; equal names keep their order.
void sort_by_name(Members& list) {
  // Comparing bytes puts capitals before small ASCII letters, so "Zoe" comes before "anna".
  std::ranges::stable_sort(
      list, [](const models::OnlineUser& a, const models::OnlineUser& b) { return a.username < b.username; });
}

// The inner maps are keyed by user id. Only the presence of the key counts; the number stored with
// it is not looked at.
bool typing_anywhere(const std::map<std::string, std::map<std::string, std::uint64_t>>& typing,
                     const std::string& id) {
  return std::ranges::any_of(typing, [&](const auto& channel) { return channel.second.contains(id); });
}

// The handlers copy the user's id and not `m`, which is only a reference and may be gone by the
// time of a click. The row is keyed by that id, so it stays tied to its user when sorting or a
// status change moves it.
ui::Element member_row(const models::OnlineUser& m, const state::AppState& s, const MemberMenu& menu,
                       bool typing) {
  const auto avatar = s->user_avatar_url(m.id);
  const auto colour = s->members.user_color(m.role_ids);
  // The stored status counts only while the user is online; otherwise "offline" replaces it.
  const std::string presence = m.online ? m.status : "offline";
  const std::string online_class = m.online ? "online" : "offline";

  // The "?" keeps the placeholder circle from being blank when the name yields no initial.
  std::string initial = common::upper_initial(m.username);
  if (initial.empty()) initial = "?";
  ui::Element picture = avatar ? img({cls("user-entry-avatar " + online_class), src(*avatar)})
                               : div({cls("user-entry-avatar " + online_class)}, initial);
  // The badge gives way to the typing mark, so the two are not shown together.
  const bool mobile_badge = m.online && m.mobile && !typing;

  return div({cls(m.online ? "user-entry" : "user-entry offline"),
              on_click([popover = s->overlays.profile_popover, id = m.id](ui::Event& e) {
                popover.set(state::ProfilePopover{id, e.client_x(), e.client_y(), true});
              }),
              on_contextmenu([menu, id = m.id](ui::Event& e) {
                e.prevent_default();
                menu.set(std::tuple{id, e.client_x(), e.client_y()});
              })},
             div({cls(fmt::format("user-entry-avatar-wrap status-glow {}{}", presence,
                                  typing ? " typing" : "")),
                  title(typing ? "Typing…" : "")},
                 std::move(picture),
                 mobile_badge ? div({cls("status-mobile " + presence), title("On mobile")},
                                    common::line_icon("phone", 12))
                              : ui::none()),
             div({cls("user-entry-info")},
                 div({cls("user-entry-name-row")},
                     span({cls("user-entry-name"), common::isolated_name(),
                           style(colour ? fmt::format("color: {};", *colour) : "")},
                          m.username),
                     m.role == "admin" ? span({cls("user-entry-role admin-role")}, "admin") : ui::none()),
                 m.online && m.status_text
                     ? span({cls("user-entry-status-text"), common::isolated_name(), title(*m.status_text)},
                            *m.status_text)
                     : ui::none()))
      .with_key(m.id);
}

}  // namespace

// An empty group gives nothing at all, not even its label, so the panel can pass its lists without
// checking them first. The count in the label is that of the rows below, as in "Admin — 2".
ui::Element member_section(const std::string& label, const std::optional<std::string>& colour,
                           const std::string& extra_class, const Members& members, const state::AppState& s,
                           const MemberMenu& member_menu) {
  if (members.empty()) return ui::none();
  const auto& typing = s->chat.typing_users.read();
  std::vector<ui::Element> rows;
  rows.reserve(members.size());
  for (const models::OnlineUser& m : members)
    rows.push_back(member_row(m, s, member_menu, typing_anywhere(typing, m.id)));
  return fragment(div({cls("users-section-label " + extra_class),
                       style(colour ? fmt::format("color: {};", *colour) : "")},
                      fmt::format("{} — {}", label, members.size())),
                  std::move(rows));
}

ui::Element UsersPanel(const state::AppState& s) {
  // Created before the collapsed case returns, so that the hook runs on both paths and in the same
  // order.
  auto menu = ui::use_signal(std::optional<std::tuple<std::string, double, double>>{});
  if (s->prefs.users_panel_collapsed.get())
    return div({cls("users-panel collapsed")},
               div({cls("users-panel-header")},
                   button({cls("icon-toggle-btn"), title("Show members"),
                           on_click([c = s->prefs.users_panel_collapsed](ui::Event&) { c.set(false); })},
                          common::line_icon("panel-open", 15))));

  const bool grouping = s->prefs.group_members_by_role.get();
  const auto& users = s->members.online_users.read();
  const auto& members = s->members;

  // Being offline is tested first, so an offline admin is listed under Offline and not under
  // Admin.
  Members admins, online, offline;
  for (const auto& u : users) {
    if (!u.online)
      offline.emplace_back(u);
    else if (u.role == "admin")
      admins.emplace_back(u);
    else
      online.emplace_back(u);
  }
  // Taken before grouping and made of both online lists. With 2 admins, 3 others online and 5
  // offline, the header reads "Members — 5/10".
  const std::size_t online_count = admins.size() + online.size();
  sort_by_name(admins);
  sort_by_name(offline);

  std::vector<ui::Element> sections;
  sections.push_back(member_section("Admin", std::nullopt, "", admins, s, menu));
  if (grouping) {
    std::vector<std::pair<models::Role, Members>> groups;
    Members no_role;
    // Admins were taken out above, so they appear only in their own section and not under a role
    // as well.
    for (const models::OnlineUser& u : online) {
      const auto top = members.top_role(u.role_ids);
      if (!top) {
        no_role.emplace_back(u);
        continue;
      }
      // Groups are matched by role id, so two roles that share a name keep separate sections.
      auto g = std::ranges::find_if(groups, [&](const auto& group) { return group.first.id == top->id; });
      if (g == groups.end())
        groups.emplace_back(*top, Members{u});
      else
        g->second.emplace_back(u);
    }
    // Lower positions come first. Roles with equal positions keep the order in which their first
    // online user was met.
    std::ranges::stable_sort(
        groups, [](const auto& a, const auto& b) { return a.first.position < b.first.position; });
    for (auto& [role, list] : groups) {
      sort_by_name(list);
      // The role's name heads a count of ours: isolated, so it cannot carry
      // the count to its other side.
      sections.push_back(
          member_section(base::outside_name::isolated(role.name), role.color, "", list, s, menu));
    }
    // Users without a top role share the "Online" label that the ungrouped list uses, placed after
    // the role sections.
    sort_by_name(no_role);
    sections.push_back(member_section("Online", std::nullopt, "", no_role, s, menu));
  } else {
    sort_by_name(online);
    sections.push_back(member_section("Online", std::nullopt, "", online, s, menu));
  }
  sections.push_back(member_section("Offline", std::nullopt, "offline-label", offline, s, menu));

  ui::Element placeholder = ui::none();
  // An empty list can mean that the data has not arrived yet, so "No members" waits for the loaded
  // flag and a skeleton is shown until then.
  if (users.empty())
    placeholder = s->server.server_data_loaded.get()
                      ? div({cls("empty-hint")}, "No members")
                      : ui::component(common::ListSkeleton, common::ListSkeletonProps{8, true});

  // The menu for the member it names, while that member is still listed.
  ui::Element context = ui::none();
  // The signal holds only an id and a position, and the user is looked up anew on each draw. The
  // menu therefore gets the current entry, and it is not drawn once the id has left the list.
  if (const auto open = menu.get()) {
    const auto& [id, x, y] = *open;
    const auto found = std::ranges::find(users, id, &models::OnlineUser::id);
    if (found != users.end())
      context = ui::component(MemberContextMenu, MemberContextMenuProps{*found, x, y, s, menu});
  }

  // The grouping button reads the preference at the time of the click, so it flips the current
  // value and not the one seen when the panel was drawn. The context menu sits beside the panel,
  // not inside its list.
  return fragment(
      div({cls("users-panel")},
          div({cls("users-panel-header")},
              button({cls("icon-toggle-btn"), title("Hide members"),
                      on_click([c = s->prefs.users_panel_collapsed](ui::Event&) { c.set(true); })},
                     common::line_icon("panel-close", 15)),
              span({cls("users-panel-title")}, fmt::format("Members — {}/{}", online_count, users.size())),
              button({cls(grouping ? "icon-toggle-btn active" : "icon-toggle-btn"),
                      title(grouping ? "Grouping members by role — click to show one flat list"
                                     : "Group members by role"),
                      on_click([g = s->prefs.group_members_by_role](ui::Event&) { g.set(!g.peek()); })},
                     common::line_icon("tree", 15))),
          div({cls("users-list")}, std::move(sections), std::move(placeholder))),
      std::move(context));
}

}  // namespace kestrune::components::members
