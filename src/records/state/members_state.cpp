// Members, names and roles of the open server, and the changes that keep
// their indexes (member_index.hpp) in step.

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
  const auto at = online_users.find(user_id);
  return at ? &rows[*at] : nullptr;
}

// The returned pointer shares ownership of the whole memo value but points at the map inside it,
// so a reader's map stays alive after the memo replaces its value.
std::shared_ptr<const NameMap> MembersState::names() const {
  const auto& names = names_.read();
  return {names, &names->names};
}

const models::Role* MembersState::role(std::string_view role_id) const {
  const auto& all = roles.read();
  const auto at = roles.find(role_id);
  return at ? &all[*at] : nullptr;
}

// Collects indexes rather than pointers, so that sorting gives the list's order and drops repeats:
// ids that lead to indexes 2, 0, 2 give the roles at 0 and 2. Ids without a role add nothing.
std::vector<const models::Role*> MembersState::held_roles(const std::vector<std::string>& role_ids) const {
  const auto& all = roles.read();
  std::vector<std::size_t> at;
  for (const auto& id : role_ids)
    for (auto i = roles.find(id); i; i = roles.next_same(*i)) at.push_back(*i);
  std::ranges::sort(at);
  at.erase(std::unique(at.begin(), at.end()), at.end());
  std::vector<const models::Role*> held;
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

// Only the top role counts: its color is returned as it stands, without falling back to a lower
// role. No known role gives none.
std::optional<std::string> MembersState::user_color(const std::vector<std::string>& role_ids) const {
  if (const auto* best = top_role_of(role_ids)) return best->color;
  return std::nullopt;
}

void MembersState::avatar_added(const std::string& user_id) const {
  change_member(user_id, [](models::OnlineUser& m) { m.has_avatar = true; });
}

// ---- roles ----

namespace {

// Whether the role at `at` stands in order with its neighbours.
bool in_place(const std::vector<models::Role>& roles, std::size_t at) {
  // Equal positions count as in order, as the stable sort leaves them. The two end checks keep the
  // neighbour lookups inside the list.
  return (at == 0 || roles[at - 1].position <= roles[at].position) &&
         (at + 1 == roles.size() || roles[at].position <= roles[at + 1].position);
}

}  // namespace

bool MembersState::update_role(models::Role role) const {
  const auto at = roles.find(role.id);
  if (!at) return false;
  // Must be taken before the change, which moves the revision away from the stored one.
  const bool was_in_order = *roles_in_order_ == roles.revision();
  roles.change_at(*at, [&](models::Role& r) { r = std::move(role); });
  // With the list in order before, only the changed role's neighbours need a look. In positions 1,
  // 2, 3, turning the 2 into 3 keeps the order and renews the mark; turning it into 4 leaves the
  // mark stale, so sort_roles() does its work.
  if (was_in_order && in_place(roles.peek(), *at)) *roles_in_order_ = roles.revision();
  return true;
}

bool MembersState::add_role(models::Role role) const {
  const bool was_in_order = *roles_in_order_ == roles.revision();
  if (!roles.append_if_absent(std::move(role))) return false;
  if (was_in_order && in_place(roles.peek(), roles.peek().size() - 1)) *roles_in_order_ = roles.revision();
  return true;
}

void MembersState::remove_role(const std::string& role_id) const {
  const bool was_in_order = *roles_in_order_ == roles.revision();
  // A removal leaves the others in their order.
  if (roles.remove_all(role_id) && was_in_order) *roles_in_order_ = roles.revision();
  // Runs even when no role had the id, so members lose leftover ids too. The callback returns true
  // just for rows that lost one.
  online_users.change_every([&](models::OnlineUser& m) { return std::erase(m.role_ids, role_id) > 0; });
}

void MembersState::sort_roles() const {
  if (*roles_in_order_ == roles.revision()) return;
  const auto& list = roles.peek();
  walks::count(list.size());
  // Checks before sorting, so a list already in order is marked without being written.
  if (!std::ranges::is_sorted(list, {}, &models::Role::position)) {
    walks::count(list.size());
    roles.update(
        [](std::vector<models::Role>& all) { std::ranges::stable_sort(all, {}, &models::Role::position); });
  }
  *roles_in_order_ = roles.revision();
}

// The map's keys are views into `ids`, which outlives it. For ids b, a and roles a(0), b(1), c(5),
// b gets 0, a gets 1 and c keeps 5. A role not named may tie with a placed one; the stable sort
// then keeps their earlier order.
void MembersState::place_roles(const std::vector<std::string>& ids) const {
  std::unordered_map<std::string_view, std::size_t> place;
  // emplace keeps the first index when an id is repeated in `ids`.
  for (std::size_t i = 0; i < ids.size(); ++i) place.emplace(ids[i], i);
  roles.update([&](std::vector<models::Role>& list) {
    for (auto& role : list) {
      auto found = place.find(role.id);
      if (found == place.end()) continue;
      role.position = static_cast<std::int64_t>(found->second);
      // Erased once used, so that a later role with the same id keeps its position.
      place.erase(found);
    }
    std::ranges::stable_sort(list, {}, &models::Role::position);
  });
  *roles_in_order_ = roles.revision();
}

// ---- the own permissions' requests ----

std::uint64_t MembersState::permissions_asked() const {
  // Numbers start at 1, above the initial `applied` of 0, so the first answer is accepted.
  const std::uint64_t number = permission_requests.peek().asked + 1;
  permission_requests.write()->asked = number;
  return number;
}

bool MembersState::permissions_answered(std::uint64_t number, std::vector<std::string> permissions) const {
  // If answer 2 lands before answer 1, `applied` is 2 and answer 1 is dropped; a second answer to
  // request 2 is dropped as well.
  if (number <= permission_requests.peek().applied) return false;
  permission_requests.write()->applied = number;
  // The same answer again tells nobody.
  if (my_permissions.peek() != permissions) my_permissions.set(std::move(permissions));
  return true;
}

}  // namespace kestrune::state
