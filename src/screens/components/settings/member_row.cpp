/*
 * Builds one member's row and, separately, the menu for adding a role. The row only reads its
 * inputs and keeps nothing: clicks write the member's id and the click point into the tab's menu
 * signals, or call the tab's role callback. The tab then draws the menu, and a pick there goes
 * through the same callback with the opposite flag. The row and its panel are returned as keyed
 * siblings.
 */
#include "components/settings/member_row.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "components/common/icons.hpp"
#include "components/common/isolated_name.hpp"
#include "components/settings/scroll_menu.hpp"
#include "state/app_state.hpp"
#include "ui/html.hpp"

namespace kestrune::components::settings {

using namespace ui::html;

namespace {

bool member_has_role(const models::OnlineUser& m, const std::string& role_id) {
  return std::ranges::find(m.role_ids, role_id) != m.role_ids.end();
}

}  // namespace

// The inputs hold references that are valid during the call, so the click handlers copy the ids,
// signals and callbacks they need.
ui::Element member_row(const MemberRowInputs& in) {
  const auto& m = in.member;
  const bool is_self = m.id == in.own_id;
  const auto colour = in.state->members.user_color(m.role_ids);
  const auto avatar = in.state->member_avatar_url(m);
  // Pointers to roles owned elsewhere, used within this render only; the handler below copies the
  // role's id, not the pointer.
  const std::vector<const models::Role*> held = in.state->members.held_roles(m.role_ids);

  std::vector<ui::Element> pills;
  for (const auto* r : held) {
    pills.push_back(
        span({cls("ss-role-pill"), common::cleaned_text(), style(fmt::format("--role-color: {};", r->color))},
             span({cls("ss-role-pill-dot")}), r->name, ui::when(in.can_manage_members, [&] {
               return button({cls("ss-chip-x"), title("Remove role"),
                              on_click([change = in.change_role, uid = m.id, rid = r->id](ui::Event&) {
                                // False takes the role away; add_role_menu passes true to give
                                // one.
                                change(uid, rid, false);
                              })},
                             common::line_icon("x", 10));
             })));
  }
  // Compares counts: with 3 roles on the server, a member holding 2 gets the button and one
  // holding all 3 does not. The text beside the plus appears only while there are no pills.
  if (held.size() < in.roles.size() && in.can_manage_members) {
    pills.push_back(button(
        {cls("ss-add-role"), title("Add role"), on_click([menu = in.role_menu, uid = m.id](ui::Event& e) {
           menu.set(MemberMenuAt{uid, e.client_x(), e.client_y()});
         })},
        common::line_icon("plus", 11), held.empty() ? std::string("Add role") : std::string()));
  } else if (held.empty()) {
    // Reached when the viewer may not manage members, or when there are no roles to give.
    pills.push_back(span({cls("ss-field-help")}, "No roles"));
  }

  ui::Element row =
      div({cls(m.banned ? "ss-member banned" : "ss-member")},
          div({cls("ss-member-avatar")}, avatar ? img({src(*avatar)}) : span({}, initial(m.username)),
              span({cls(m.online ? "ss-presence online" : "ss-presence"),
                    title(m.online ? "Online" : "Offline")})),
          div({cls("ss-member-main")},
              div({cls("ss-member-name-line")},
                  span({cls("ss-member-name"), common::isolated_name(),
                        style(colour ? fmt::format("color: {};", *colour) : std::string())},
                       m.username),
                  ui::when(is_self, [] { return span({cls("ss-tag")}, "You"); }),
                  ui::when(m.role == "admin", [] { return span({cls("ss-tag accent")}, "Admin"); }),
                  ui::when(m.banned, [] { return span({cls("member-banned-badge")}, "Banned"); })),
              div({cls("ss-member-roles")}, std::move(pills))),
          ui::when(in.is_admin && !is_self, [&] {
            // Offered to admins on the rows of others, so nobody gets these actions for their own
            // account.
            return button({cls("ss-icon-btn"), title("More actions"),
                           on_click([menu = in.actions_menu, uid = m.id](ui::Event& e) {
                             menu.set(MemberMenuAt{uid, e.client_x(), e.client_y()});
                           })},
                          common::line_icon("ellipsis", 16));
          }));

  // All rows read the same signal, which holds one member id, so at most one member's panel is
  // open at a time.
  const auto open = in.open_panel.get();
  ui::Element panel = ui::when(open && open->first == m.id, [&] {
    return ui::component(MemberPanel, MemberPanelProps{in.state, m, open->second, in.open_panel, in.notice,
                                                       in.run_action, in.panel_busy})
        .with_key(m.id + "-panel");
  });
  // The two keys differ, so row and panel keep their identity when the list is reordered or the
  // panel comes and goes.
  return fragment(std::move(row).with_key(m.id), std::move(panel));
}

ui::Element add_role_menu(const state::AppState& state, const MemberMenuAt& at,
                          const models::OnlineUser* anchored, const std::vector<models::Role>& roles,
                          const ChangeRole& change_role, ui::Callback<> close_menu) {
  std::vector<ScrollMenuEntry> entries;
  // With roles A, B and C and a member holding B, the menu lists A and C in the given order.
  // Without an anchored member it lists all three.
  for (const auto& r : roles)
    if (!anchored || !member_has_role(*anchored, r.id)) entries.push_back({r.id, r.name, r.color});
  return ui::component(
      ScrollMenu, ScrollMenuProps{state, at.x, at.y, std::move(entries),
                                  ui::Callback<std::string>([change_role, uid = at.user_id](std::string rid) {
                                    // The member id was copied when the menu was drawn, so the
                                    // pick goes to that member even if the list changes meanwhile.
                                    change_role(uid, rid, true);
                                  }),
                                  std::move(close_menu)});
}

}  // namespace kestrune::components::settings
