// Members, names and roles of the open server. Every lookup goes through
// the memoised lookups (member_index.hpp) and checks what they found against
// the list, which a write guard may still be changing.

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "state/members_state.hpp"

namespace kestrune::state {

std::vector<std::pair<std::string, std::string>> MembersState::member_names() const {
  std::vector<std::pair<std::string, std::string>> names;
  const auto& rows = online_users.read();
  names.reserve(rows.size());
  for (const auto& m : rows) names.emplace_back(m.id, m.username);
  return names;
}

const models::OnlineUser* MembersState::member(std::string_view user_id) const {
  const auto& rows = online_users.read();
  const auto& lookup = *member_lookup_.peek();
  const auto at = lookup.position(user_id);
  if (!at && lookup.slots.size() == rows.size()) return nullptr;
  if (at && *at < rows.size() && rows[*at].id == user_id) return &rows[*at];
  // Only while a write guard is still changing the list.
  auto found = std::ranges::find(rows, user_id, &models::OnlineUser::id);
  return found == rows.end() ? nullptr : &*found;
}

std::shared_ptr<const NameMap> MembersState::names() const {
  const auto& lookup = member_lookup_.read();
  return {lookup, &lookup->names};
}

const models::Role* MembersState::role(std::string_view role_id) const {
  const auto& all = roles.read();
  const auto& lookup = *role_lookup_.peek();
  const auto at = lookup.position(role_id);
  if (at == RoleLookup::kNone && lookup.slots.size() == all.size()) return nullptr;
  if (at < all.size() && all[at].id == role_id) return &all[at];
  // Only while a write guard is still changing the roles.
  auto found = std::ranges::find(all, role_id, &models::Role::id);
  return found == all.end() ? nullptr : &*found;
}

std::vector<const models::Role*> MembersState::held_roles(const std::vector<std::string>& role_ids) const {
  const auto& all = roles.read();
  const auto& lookup = *role_lookup_.peek();
  std::vector<const models::Role*> held;
  std::vector<std::size_t> at;
  bool current = lookup.slots.size() == all.size();
  for (const auto& id : role_ids)
    for (auto i = lookup.position(id); current && i != RoleLookup::kNone; i = lookup.slots[i].next_same) {
      current = all[i].id == id;
      at.push_back(i);
    }
  if (!current) {
    // Only while a write guard is still changing the roles.
    for (const auto& r : all)
      if (std::ranges::find(role_ids, r.id) != role_ids.end()) held.push_back(&r);
    return held;
  }
  std::ranges::sort(at);
  at.erase(std::unique(at.begin(), at.end()), at.end());
  held.reserve(at.size());
  for (auto i : at) held.push_back(&all[i]);
  return held;
}

const models::Role* MembersState::top_role_of(const std::vector<std::string>& role_ids) const {
  const models::Role* best = nullptr;
  for (const auto& id : role_ids) {
    const models::Role* r = role(id);
    if (!r) continue;
    // Lowest position wins; on a tie the member's first listed role stays.
    if (!best || r->position < best->position) best = r;
  }
  return best;
}

std::optional<models::Role> MembersState::top_role(const std::vector<std::string>& role_ids) const {
  if (const auto* best = top_role_of(role_ids)) return *best;
  return std::nullopt;
}

std::optional<std::string> MembersState::user_color(const std::vector<std::string>& role_ids) const {
  if (const auto* best = top_role_of(role_ids)) return best->color;
  return std::nullopt;
}

void MembersState::place_roles(const std::vector<std::string>& ids) const {
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t i = 0; i < ids.size(); ++i) place.emplace(ids[i], i);
  roles.update([&](std::vector<models::Role>& list) {
    for (auto& role : list) {
      auto found = place.find(role.id);
      if (found == place.end()) continue;
      role.position = static_cast<std::int64_t>(found->second);
      place.erase(found);
    }
    std::ranges::stable_sort(list, {}, &models::Role::position);
  });
}

void MembersState::avatar_added(const std::string& user_id) const {
  online_users.update([&](std::vector<models::OnlineUser>& users) {
    auto it = std::ranges::find(users, user_id, &models::OnlineUser::id);
    if (it != users.end()) it->has_avatar = true;
  });
}

}  // namespace kestrune::state
