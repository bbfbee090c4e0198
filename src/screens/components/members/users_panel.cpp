#include "components/members/users_panel.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
#include "components/common/window_controls.hpp"
#include "components/members/member_layout.hpp"
#include "components/members/member_menu.hpp"
#include "models/channel.hpp"
#include "models/user.hpp"
#include "rt/clock.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/tasks.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::members {

using namespace ui::html;

namespace {

using Section = MemberLayout::Section;

// What the panel's counts say: the title's and each section header's.
struct Counts {
  std::size_t online = 0, total = 0;
  std::vector<std::size_t> sections;  // members in each section
  bool operator==(const Counts&) const = default;
};

Counts counts_of(const MemberLayout& layout) {
  Counts c{.online = layout.online(), .total = layout.total()};
  c.sections.reserve(layout.sections());
  for (std::size_t i = 0; i < layout.sections(); ++i) c.sections.push_back(layout.section(i).members.size());
  return c;
}

// Presence churn on a big server changes the counts many times a second, and
// each change has the page lay out and paint the panel again. Members that
// only move between sections show in the counts at most twice a second: a
// first move at once, the latest one when the half second after it is over.
// Members joining or leaving the list, and new sections, show at once.
constexpr auto kCountsEvery = std::chrono::milliseconds(500);

struct HeldCounts {
  Counts shown;
  bool any = false;                     // something shown yet
  std::optional<rt::Instant> shown_at;  // of the last move shown
  bool waking = false;                  // a render is due when the half second is over
};

rt::Task<void> show_counts_later(std::shared_ptr<HeldCounts> held, ui::Signal<std::uint64_t> wake,
                                 rt::Duration wait) {
  co_await rt::sleep(wait);
  held->waking = false;
  wake.set(wake.peek() + 1);
}

const Counts& counts_to_show(const std::shared_ptr<HeldCounts>& held, Counts now,
                             const ui::Signal<std::uint64_t>& wake) {
  HeldCounts& h = *held;
  if (now == h.shown && h.any) return h.shown;
  const rt::Instant t = rt::clock()->now();
  const bool moves_only =
      h.any && now.total == h.shown.total && now.sections.size() == h.shown.sections.size();
  if (!moves_only || !h.shown_at || t - *h.shown_at >= kCountsEvery) {
    if (moves_only) h.shown_at = t;
    h.shown = std::move(now);
    h.any = true;
  } else if (!h.waking) {
    h.waking = true;
    ui::spawn(show_counts_later(held, wake, *h.shown_at + kCountsEvery - t));
  }
  return h.shown;
}

// "label — count"; a role's name heads a count of ours: isolated, so it
// cannot carry the count to its other side.
ui::Element section_header(const Section& section, std::size_t count) {
  std::string label;
  switch (section.kind) {
    case Section::Kind::admin:
      label = "Admin";
      break;
    case Section::Kind::role:
      label = base::outside_name::isolated(section.role_name);
      break;
    case Section::Kind::online:
      label = "Online";
      break;
    case Section::Kind::offline:
      label = "Offline";
      break;
  }
  const bool offline = section.kind == Section::Kind::offline;
  return div(
      {cls(offline ? "users-section-label offline-label" : "users-section-label "), common::cleaned_text(),
       style(section.colour ? fmt::format("color: {};", *section.colour) : "")},
      fmt::format("{} — {}", label, count));
}

// A member's row: a component of its own, so that a change of one member
// renders that row alone.
struct MemberRowProps {
  models::OnlineUser member;
  std::optional<std::string> colour;  // of the member's top role
  bool typing = false;
  state::AppState state;
  MemberMenu menu;
  bool operator==(const MemberRowProps&) const = default;
};

ui::Element MemberRow(const MemberRowProps& p) {
  const models::OnlineUser& m = p.member;
  const state::AppState& s = p.state;
  const MemberMenu& menu = p.menu;
  const bool typing = p.typing;
  // The record in hand: a lookup by id would read, and so follow, the whole list.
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
                    style(p.colour ? fmt::format("color: {};", *p.colour) : "")},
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
// Rows built beyond the view on either side; while scrolling, a screen of
// rows is kept ahead. The panel opens at its top: its first frame builds the
// rows in view, and the page's first report this margin below them.
constexpr std::size_t kRowMargin = 5;

struct MemberListProps {
  state::AppState state;
  std::shared_ptr<MemberLayout> layout;  // the panel's own, shared with its list
  bool grouping = false;
  MemberMenu menu;
  Counts counts;  // as the headers show them
  bool operator==(const MemberListProps&) const = default;
};

// The scroller with its rows: a component of its own, so that scrolling and
// typing marks render the rows in view, not the panel.
ui::Element MemberList(const MemberListProps& p) {
  const state::AppState& s = p.state;
  MemberLayout& layout = *p.layout;
  // Brought up to date here as well: this list may render before its panel.
  layout.follow(s->members, p.grouping);
  const auto& users = s->members.online_users.read();
  // Its first frame fills the window's height, not a guess of it.
  const double first_height = common::use_first_list_height(s->prefs.ui_zoom.peek());
  const auto list = ui::use_virtual_list(
      {.count = layout.rows(),
       .row_height = kRowHeight,
       .overscan = kRowMargin,
       .ahead_screens = 1,
       .initial_height = first_height,
       .first_frame_in_view = true},
      [&](std::size_t i) {
        const auto r = layout.row(i);
        return r.member == MemberLayout::kHeader ? layout.section(r.section).key : "u:" + users[r.member].id;
      });

  // Who types anywhere, gathered once: the marks of every channel count.
  std::unordered_set<std::string_view> typing;
  for (const auto& [channel, marks] : s->chat.typing_users.read())
    for (const auto& [id, at] : marks) typing.insert(id);

  std::vector<ui::Element> placeholder;
  if (layout.total() == 0)
    placeholder.push_back(s->server.server_data_loaded.get()
                              ? div({cls("empty-hint")}, "No members")
                              : ui::component(common::ListSkeleton, common::ListSkeletonProps{8, true}));

  return list.view(
      {cls("users-list")},
      [&](std::size_t i) {
        const auto r = layout.row(i);
        if (r.member == MemberLayout::kHeader) {
          // The counts shown have as many sections as the layout, or are the layout's own.
          const std::size_t count = r.section < p.counts.sections.size()
                                        ? p.counts.sections[r.section]
                                        : layout.section(r.section).members.size();
          return section_header(layout.section(r.section), count);
        }
        const auto& m = users[r.member];
        return ui::component(MemberRow, MemberRowProps{m, s->members.user_color(m.role_ids),
                                                       typing.contains(m.id), s, p.menu});
      },
      {}, std::move(placeholder));
}

}  // namespace

ui::Element UsersPanel(const state::AppState& s) {
  auto menu = ui::use_signal(std::optional<std::tuple<std::string, double, double>>{});
  const auto& layout = ui::use_hook([] { return std::make_shared<MemberLayout>(); });
  const auto& held = ui::use_hook([] { return std::make_shared<HeldCounts>(); });
  const auto wake = ui::use_signal(std::uint64_t{0});
  if (s->prefs.users_panel_collapsed.get()) {
    held->any = false;  // opened again, it shows the counts as they are
    return div(
        {cls("users-panel collapsed")},
        div({cls("users-panel-header")}, button({cls("icon-toggle-btn"), title("Show members"),
                                                 on_click([c = s->prefs.users_panel_collapsed](ui::Event&) {
                                                   state::set_pref(c, false);
                                                 })},
                                                common::line_icon("panel-open", 15))));
  }

  const bool grouping = s->prefs.group_members_by_role.get();
  layout->follow(s->members, grouping);
  (void)wake.get();  // the held counts' turn
  const Counts& counts = counts_to_show(held, counts_of(*layout), wake);

  // The menu for the member it names, while that member is still listed.
  ui::Element context = ui::none();
  if (const auto open = menu.get()) {
    const auto& [id, x, y] = *open;
    if (const auto* found = s->members.member(id))
      context = ui::component(MemberContextMenu, MemberContextMenuProps{*found, x, y, s, menu});
  }

  return fragment(
      div({cls("users-panel")},
          div({cls("users-panel-header")},
              button(
                  {cls("icon-toggle-btn"), title("Hide members"),
                   on_click([c = s->prefs.users_panel_collapsed](ui::Event&) { state::set_pref(c, true); })},
                  common::line_icon("panel-close", 15)),
              span({cls("users-panel-title")}, fmt::format("Members — {}/{}", counts.online, counts.total)),
              button({cls(grouping ? "icon-toggle-btn active" : "icon-toggle-btn"),
                      title(grouping ? "Grouping members by role — click to show one flat list"
                                     : "Group members by role"),
                      on_click([g = s->prefs.group_members_by_role](ui::Event&) {
                        state::set_pref(g, !g.peek());
                      })},
                     common::line_icon("tree", 15))),
          ui::component(MemberList, MemberListProps{s, layout, grouping, menu, counts})),
      std::move(context));
}

}  // namespace kestrune::components::members
