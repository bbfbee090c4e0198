#pragma once
// The menu of a right-clicked member: "Send DM" and "Send file…", each
// disabled with its reason under it when it cannot work for this member.

#include <optional>
#include <string>

#include "components/members/users_panel.hpp"
#include "models/user.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::members {

struct MemberContextMenuProps {
  models::OnlineUser member;
  double x = 0;
  double y = 0;
  state::AppState state;
  MemberMenu menu;
  bool operator==(const MemberContextMenuProps&) const = default;
};

[[nodiscard]] ui::Element MemberContextMenu(const MemberContextMenuProps& props);

// Opens the encrypted conversation with the member through the open server:
// records the route as open, pins the member's key unless a pin exists, and
// shows the Direct Messages screen. A pin naming another key is kept, and the
// member's current key goes into the peer directory, so the conversation
// shows that the key changed.
void open_dm(const state::AppState& state, const models::OnlineUser& member);

}  // namespace kestrune::components::members
