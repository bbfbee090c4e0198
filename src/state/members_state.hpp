#pragma once
// The open server's members: the member list, the roles and the own
// permissions, and the avatar versions that make changed avatars load anew.
//
// A member of AppStateRecord (state/app_state.hpp), built with it while the
// root scope is current; UI thread only unless a member says otherwise.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/channel.hpp"
#include "models/user.hpp"
#include "state/values.hpp"

namespace kestrune::state {

struct MembersState {
  Signal<std::vector<models::OnlineUser>> online_users{{}};
  Signal<std::vector<models::Role>> roles{{}};
  Signal<std::vector<std::string>> my_permissions{{}};
  Signal<std::map<std::string, std::uint64_t>> user_avatar_versions{{}};

  // ---- names and role colours (tracked reads) ----
  // (user id, user name) of each member, in list order.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> member_names() const;
  // The member's highest role (lowest position) among the roles known.
  [[nodiscard]] std::optional<models::Role> top_role(const std::vector<std::string>& role_ids) const;
  [[nodiscard]] std::optional<std::string> user_color(const std::vector<std::string>& role_ids) const;
};

}  // namespace kestrune::state
