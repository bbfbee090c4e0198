#include "components/members/users_panel.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/outside_name.hpp"
#include "components/common/icons.hpp"
#include "components/common/initial.hpp"
#include "components/common/isolated_name.hpp"
#include "components/common/skeletons.hpp"
#include "components/members/member_menu.hpp"
#include "models/channel.hpp"
#include "models/user.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::members {

using namespace ui::html;

namespace {

using Members = std::vector<std::reference_wrapper<const models::OnlineUser>>;

// The roles by id, made once per render: a member's top role is then a few
// lookups, not a scan of every role for each of their role ids.
class RoleIndex {
 public:
  explicit RoleIndex(const std::vector<models::Role>& roles) {
    by_id_.reserve(roles.size());
    // Of two roles with one id the first is the one a lookup finds.
    for (const auto& r : roles) by_id_.try_emplace(r.id, &r);
  }
  // Lowest position wins; on a tie the member's first listed role stays.
  // Ids that name no known role are skipped.
  [[nodiscard]] const models::Role* top_role(const std::vector<std::string>& role_ids) const {
    const models::Role* best = nullptr;
    for (const auto& id : role_ids) {
      const auto found = by_id_.find(id);
      if (found == by_id_.end()) continue;
      if (!best || found->second->position < best->position) best = found->second;
    }
    return best;
  }

 private:
  std::unordered_map<std::string_view, const models::Role*> by_id_;
};

// One section's header: "label — count".
struct Section {
  std::string label;
  std::optional<std::string> colour;
  std::string extra_class;
  std::size_t count = 0;
  std::string key;  // its row's key; member rows' keys start otherwise
};

// A row of the list: a section's header, or a member with their top role.
struct Row {
  const models::OnlineUser* member = nullptr;  // none: the header of `section`
  const models::Role* top = nullptr;
  std::size_t section = 0;
};

// The sections flattened into the list's rows. It points into the member
// and role lists of the render that made it, and is made again whenever
// either changes: the panel reads both and renders before its list.
struct Layout {
  std::vector<Section> sections;
  std::vector<Row> rows;
  std::size_t online = 0;
  std::size_t total = 0;
};

// The list's positions by name: by the names' UTF-8 bytes, no case folding,
// equal names in the list's order. Kept while the names stay as they were, so
// that a member coming online, a role or a status text sorts nothing again;
// filtering this order gives every section its members already sorted.
class NameOrder {
 public:
  const std::vector<std::size_t>& of(const std::vector<models::OnlineUser>& users) {
    if (std::ranges::equal(names_, users, {}, {}, &models::OnlineUser::username)) return by_name_;
    names_.clear();
    names_.reserve(users.size());
    for (const auto& u : users) names_.push_back(u.username);
    // The names side by side sort faster than through the member records.
    by_name_.resize(users.size());
    for (std::size_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
    std::ranges::sort(by_name_, [&](std::size_t a, std::size_t b) {
      const int c = names_[a].compare(names_[b]);
      return c != 0 ? c < 0 : a < b;
    });
    return by_name_;
  }

 private:
  std::vector<std::string> names_;  // of the list the order was made for
  std::vector<std::size_t> by_name_;
};

// Appends one section: its header and a row per member, in the given order;
// nothing at all for no members.
void member_section(Layout& layout, std::string label, std::optional<std::string> colour,
                    std::string extra_class, std::string key, const Members& members,
                    const RoleIndex& roles) {
  if (members.empty()) return;
  const std::size_t at = layout.sections.size();
  layout.sections.push_back(
      Section{std::move(label), std::move(colour), std::move(extra_class), members.size(), std::move(key)});
  layout.rows.push_back(Row{nullptr, nullptr, at});
  for (const models::OnlineUser& m : members) layout.rows.push_back(Row{&m, roles.top_role(m.role_ids), at});
}

// `by_name`: the positions of `users` in name order (NameOrder).
std::shared_ptr<const Layout> lay_out(const std::vector<models::OnlineUser>& users,
                                      const std::vector<std::size_t>& by_name,
                                      const std::vector<models::Role>& all_roles, bool grouping) {
  const RoleIndex roles(all_roles);
  auto layout = std::make_shared<Layout>();
  layout->total = users.size();
  layout->rows.reserve(users.size() + 8);

  Members admins, online, offline;
  for (const std::size_t i : by_name) {
    const auto& u = users[i];
    if (!u.online)
      offline.emplace_back(u);
    else if (u.role == "admin")
      admins.emplace_back(u);
    else
      online.emplace_back(u);
  }
  layout->online = admins.size() + online.size();

  member_section(*layout, "Admin", std::nullopt, "", "s:admin", admins, roles);
  if (grouping) {
    struct Group {
      const models::Role* role;
      const models::OnlineUser* first;  // its member that comes first in the list
      Members members;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, std::size_t> group_of;  // by the role's id
    Members no_role;
    for (const models::OnlineUser& u : online) {
      const models::Role* top = roles.top_role(u.role_ids);
      if (!top) {
        no_role.emplace_back(u);
        continue;
      }
      const auto [g, added] = group_of.try_emplace(top->id, groups.size());
      if (added) groups.push_back(Group{top, &u, {}});
      Group& group = groups[g->second];
      group.first = std::min(group.first, &u);
      group.members.emplace_back(u);
    }
    // By position; of equal positions, the role whose first member comes
    // first in the list.
    std::ranges::sort(groups, [](const Group& a, const Group& b) {
      if (a.role->position != b.role->position) return a.role->position < b.role->position;
      return a.first < b.first;
    });
    for (const auto& g : groups) {
      // The role's name heads a count of ours: isolated, so it cannot carry
      // the count to its other side.
      member_section(*layout, base::outside_name::isolated(g.role->name), g.role->color, "",
                     "s:role:" + g.role->id, g.members, roles);
    }
    member_section(*layout, "Online", std::nullopt, "", "s:online", no_role, roles);
  } else {
    member_section(*layout, "Online", std::nullopt, "", "s:online", online, roles);
  }
  member_section(*layout, "Offline", std::nullopt, "offline-label", "s:offline", offline, roles);
  return layout;
}

ui::Element section_header(const Section& section) {
  return div({cls("users-section-label " + section.extra_class), common::cleaned_text(),
              style(section.colour ? fmt::format("color: {};", *section.colour) : "")},
             fmt::format("{} — {}", section.label, section.count));
}

ui::Element member_row(const models::OnlineUser& m, const models::Role* top, const state::AppState& s,
                       const MemberMenu& menu, bool typing) {
  // The record in hand: looking the id up again would scan the whole list per row.
  const auto avatar = s->member_avatar_url(m);
  const std::string presence = m.online ? m.status : "offline";
  const std::string online_class = m.online ? "online" : "offline";

  std::string initial = common::upper_initial(m.username);
  if (initial.empty()) initial = "?";
  ui::Element picture = avatar ? img({cls("user-entry-avatar " + online_class), src(*avatar)})
                               : div({cls("user-entry-avatar " + online_class)}, initial);
  const bool mobile_badge = m.online && m.mobile && !typing;

  return div(
      {cls(m.online ? "user-entry" : "user-entry offline"), on_click([s, id = m.id](ui::Event& e) {
         s->overlays.open_profile(state::ProfilePopover{id, e.client_x(), e.client_y(), true});
       }),
       on_contextmenu([menu, id = m.id](ui::Event& e) {
         e.prevent_default();
         menu.set(std::tuple{id, e.client_x(), e.client_y()});
       })},
      div({cls(fmt::format("user-entry-avatar-wrap status-glow {}{}", presence, typing ? " typing" : "")),
           title(typing ? "Typing…" : "")},
          std::move(picture),
          mobile_badge
              ? div({cls("status-mobile " + presence), title("On mobile")}, common::line_icon("phone", 12))
              : ui::none()),
      div({cls("user-entry-info")},
          div({cls("user-entry-name-row")},
              span({cls("user-entry-name"), common::isolated_name(),
                    style(top ? fmt::format("color: {};", top->color) : "")},
                   m.username),
              m.role == "admin" ? span({cls("user-entry-role admin-role")}, "admin") : ui::none()),
          m.online && m.status_text
              ? span({cls("user-entry-status-text"), common::isolated_name(), title(*m.status_text)},
                     *m.status_text)
              : ui::none()));
}

// A member row's pitch: a 32 px avatar and 4 px of padding above and below.
// Section headers are a little shorter; the list's anchoring absorbs that.
constexpr double kRowHeight = 40;

struct MemberListProps {
  state::AppState state;
  std::shared_ptr<const Layout> layout;
  MemberMenu menu;
  bool operator==(const MemberListProps&) const = default;
};

// The scroller with its rows: a component of its own, so that scrolling and
// typing marks render the rows in view, not the layout of every member.
ui::Element MemberList(const MemberListProps& p) {
  const state::AppState& s = p.state;
  const Layout& layout = *p.layout;
  const auto& rows = layout.rows;
  const auto list =
      ui::use_virtual_list({.count = rows.size(), .row_height = kRowHeight}, [&](std::size_t i) {
        const Row& r = rows[i];
        return r.member ? "u:" + r.member->id : layout.sections[r.section].key;
      });

  // Who types anywhere, gathered once: the marks of every channel count.
  std::unordered_set<std::string_view> typing;
  for (const auto& [channel, marks] : s->chat.typing_users.read())
    for (const auto& [id, at] : marks) typing.insert(id);

  std::vector<ui::Element> placeholder;
  if (layout.total == 0)
    placeholder.push_back(s->server.server_data_loaded.get()
                              ? div({cls("empty-hint")}, "No members")
                              : ui::component(common::ListSkeleton, common::ListSkeletonProps{8, true}));

  return list.view(
      {cls("users-list")},
      [&](std::size_t i) {
        const Row& r = rows[i];
        if (!r.member) return section_header(layout.sections[r.section]);
        return member_row(*r.member, r.top, s, p.menu, typing.contains(r.member->id));
      },
      {}, std::move(placeholder));
}

}  // namespace

ui::Element UsersPanel(const state::AppState& s) {
  auto menu = ui::use_signal(std::optional<std::tuple<std::string, double, double>>{});
  auto& name_order = ui::use_hook([] { return NameOrder{}; });
  if (s->prefs.users_panel_collapsed.get())
    return div({cls("users-panel collapsed")},
               div({cls("users-panel-header")},
                   button({cls("icon-toggle-btn"), title("Show members"),
                           on_click([c = s->prefs.users_panel_collapsed](ui::Event&) { c.set(false); })},
                          common::line_icon("panel-open", 15))));

  const bool grouping = s->prefs.group_members_by_role.get();
  const auto& users = s->members.online_users.read();
  auto layout = lay_out(users, name_order.of(users), s->members.roles.read(), grouping);
  const std::size_t online_count = layout->online;

  // The menu for the member it names, while that member is still listed.
  ui::Element context = ui::none();
  if (const auto open = menu.get()) {
    const auto& [id, x, y] = *open;
    const auto found = std::ranges::find(users, id, &models::OnlineUser::id);
    if (found != users.end())
      context = ui::component(MemberContextMenu, MemberContextMenuProps{*found, x, y, s, menu});
  }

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
          ui::component(MemberList, MemberListProps{s, std::move(layout), menu})),
      std::move(context));
}

}  // namespace kestrune::components::members
