#pragma once
// One row of the Members tab (a render function of the tab, without state of
// its own): avatar and presence, the name in its top role's colour with its
// tags, the role pills with their controls, the "More actions" button, and
// the member panel under it when the tab's open panel names the member.
// Also the add-role menu the tab draws for the row whose button was clicked.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/settings/member_panel.hpp"
#include "models/channel.hpp"
#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/callback.hpp"
#include "ui/element.hpp"

namespace kestrune::components::settings {

// Where a floating menu of the tab opened: its member and the click point.
struct MemberMenuAt {
  std::string user_id;
  double x = 0;
  double y = 0;
  bool operator==(const MemberMenuAt&) const = default;
};

// (member id, role id, add)
using ChangeRole = std::function<void(const std::string&, const std::string&, bool)>;

struct MemberRowInputs {
  const models::OnlineUser& member;
  const std::string& own_id;
  const state::AppState& state;
  const std::vector<models::Role>& roles;
  ui::Signal<OpenPanel> open_panel;
  const ChangeRole& change_role;
  bool can_manage_members = false;
  ui::Signal<std::optional<MemberMenuAt>> role_menu;
  bool is_admin = false;
  ui::Signal<std::optional<MemberMenuAt>> actions_menu;
  ui::Signal<std::optional<Outcome>> notice;
  // The tab runs the panel's requests and knows whether one is running.
  ui::Callback<MemberActionRequest> run_action;
  bool panel_busy = false;
};

[[nodiscard]] ui::Element member_row(const MemberRowInputs& in);

// The roles the anchored member (none: a member holding no role) does not
// hold; a pick gives the member the role and closes the menu.
[[nodiscard]] ui::Element add_role_menu(const state::AppState& state, const MemberMenuAt& at,
                                        const models::OnlineUser* anchored,
                                        const std::vector<models::Role>& roles, const ChangeRole& change_role,
                                        ui::Callback<> close_menu);

}  // namespace kestrune::components::settings
