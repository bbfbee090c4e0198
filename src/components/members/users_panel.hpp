#pragma once
// The member list at the window's right edge: the open server's members in
// sections (admins, online, optionally split by top role, offline), the
// online count in the header, collapsing to a thin strip. A click on a row
// opens the member's profile card, a right click the member menu.

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::members {

// The member whose context menu is open and the client point of the right click.
using MemberMenu = ui::Signal<std::optional<std::tuple<std::string, double, double>>>;

[[nodiscard]] ui::Element UsersPanel(const state::AppState& state);

// One section: its header ("label — count") and a row per member, in the
// given order; nothing at all for no members.
[[nodiscard]] ui::Element member_section(
    const std::string& label, const std::optional<std::string>& colour, const std::string& extra_class,
    const std::vector<std::reference_wrapper<const models::OnlineUser>>& members,
    const state::AppState& state, const MemberMenu& member_menu);

}  // namespace kestrune::components::members
