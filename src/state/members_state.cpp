// Names and role colours of the open server's members; reads only.

#include <algorithm>

#include "state/members_state.hpp"

namespace kestrune::state {

std::vector<std::pair<std::string, std::string>> MembersState::member_names() const {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& m : online_users.read()) names.emplace_back(m.id, m.username);
  return names;
}

std::optional<models::Role> MembersState::top_role(const std::vector<std::string>& role_ids) const {
  const auto& all = roles.read();
  const models::Role* best = nullptr;
  for (const auto& id : role_ids) {
    auto role = std::ranges::find(all, id, &models::Role::id);
    if (role == all.end()) continue;
    // Lowest position wins; on a tie the member's first listed role stays.
    if (!best || role->position < best->position) best = &*role;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::string> MembersState::user_color(const std::vector<std::string>& role_ids) const {
  auto role = top_role(role_ids);
  if (!role) return std::nullopt;
  return role->color;
}

}  // namespace kestrune::state
