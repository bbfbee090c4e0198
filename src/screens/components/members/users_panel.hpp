#pragma once
// The member list at the window's right edge: the open server's members in
// sections (admins, online, optionally split by top role, offline), the
// online count in the header, collapsing to a thin strip. A click on a row
// opens the member's profile card, a right click the member menu.
//
// The sections are one virtual list of header rows and member rows: only the
// rows in and near the view are on the page, so only their avatars load.

#include <optional>
#include <string>
#include <tuple>

#include "state/handle.hpp"
#include "ui/element.hpp"
#include "ui/reactive.hpp"

namespace kestrune::components::members {

// The member whose context menu is open and the client point of the right click.
using MemberMenu = ui::Signal<std::optional<std::tuple<std::string, double, double>>>;

[[nodiscard]] ui::Element UsersPanel(const state::AppState& state);

}  // namespace kestrune::components::members
