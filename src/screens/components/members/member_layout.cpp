#include "components/members/member_layout.hpp"

#include <algorithm>
#include <numeric>

namespace kestrune::components::members {

bool MemberLayout::before(std::size_t a, std::size_t b) const {
  const int c = name_of_[a].compare(name_of_[b]);
  return c != 0 ? c < 0 : a < b;
}

void MemberLayout::follow(const state::MembersState& members, bool grouping) {
  const auto& users = members.online_users.read();
  (void)members.roles.read();
  const auto since = members.online_users.changes_since(members_seen_);
  const bool same_roles = built_ && members.roles.revision() == roles_seen_;
  members_seen_ = members.online_users.revision();
  roles_seen_ = members.roles.revision();
  if (!same_roles || since.everything || grouping != grouping_ || users.size() < section_of_.size()) {
    grouping_ = grouping;
    built_ = true;
    lay_out(members, users);
    return;
  }
  bool moved = false;
  for (const std::size_t at : since.rows)
    if (at < section_of_.size()) moved = refile(members, users[at], at) || moved;
  // Members appended since: each filed where it belongs.
  while (section_of_.size() < users.size()) {
    const std::size_t at = section_of_.size();
    section_of_.push_back(kHeader);
    name_of_.push_back(users[at].username);
    names_moved_ = true;
    insert(section_for(members, users[at]), at);
    moved = true;
  }
  if (moved) settle_order();
}

MemberLayout::Row MemberLayout::row(std::size_t index) const {
  const auto at = std::ranges::upper_bound(starts_, index) - 1;
  const std::size_t section = order_[static_cast<std::size_t>(at - starts_.begin())];
  const std::size_t offset = index - *at;
  return offset == 0 ? Row{kHeader, section} : Row{sections_[section].members[offset - 1], section};
}

void MemberLayout::lay_out(const state::MembersState& members, const std::vector<models::OnlineUser>& users) {
  state::walks::count(users.size());
  // The order by name is kept while the names stand as they were sorted (a
  // change of the roles, of the grouping, a member coming online).
  if (names_moved_ || !std::ranges::equal(name_of_, users, {}, {}, &models::OnlineUser::username)) {
    name_of_.clear();
    name_of_.reserve(users.size());
    for (const auto& u : users) name_of_.push_back(u.username);
    by_name_.resize(users.size());
    std::iota(by_name_.begin(), by_name_.end(), std::size_t{0});
    std::ranges::sort(by_name_, [this](std::size_t a, std::size_t b) { return before(a, b); });
    names_moved_ = false;
  }
  sections_.clear();
  role_sections_.clear();
  sections_.push_back(Section{.kind = Section::Kind::admin, .key = "s:admin"});
  sections_.push_back(Section{.kind = Section::Kind::online, .key = "s:online"});
  sections_.push_back(Section{.kind = Section::Kind::offline, .key = "s:offline"});
  section_of_.assign(users.size(), kHeader);
  // Filed in name order, each section's members come sorted.
  for (const std::size_t at : by_name_) {
    const std::size_t section = section_for(members, users[at]);
    Section& s = sections_[section];
    s.members.push_back(at);
    s.first = std::min(s.first, at);
    section_of_[at] = section;
  }
  order_moved_ = true;
  settle_order();
}

bool MemberLayout::refile(const state::MembersState& members, const models::OnlineUser& user,
                          std::size_t at) {
  const std::size_t to = section_for(members, user);
  const bool renamed = user.username != name_of_[at];
  if (to == section_of_[at] && !renamed) return false;  // the row shows its change in place
  erase(section_of_[at], at);
  if (renamed) {
    name_of_[at] = user.username;
    names_moved_ = true;
  }
  insert(to, at);
  return true;
}

std::size_t MemberLayout::section_for(const state::MembersState& members, const models::OnlineUser& user) {
  if (!user.online) return kOffline;
  if (user.role == "admin") return kAdmin;
  if (!grouping_) return kOnline;
  const models::Role* top = members.top_role_of(user.role_ids);
  if (!top) return kOnline;
  const auto [at, added] = role_sections_.try_emplace(top->id, sections_.size());
  if (added)
    sections_.push_back(Section{.kind = Section::Kind::role,
                                .key = "s:role:" + top->id,
                                .role_name = top->name,
                                .colour = top->color,
                                .position = top->position});
  return at->second;
}

void MemberLayout::insert(std::size_t section, std::size_t at) {
  Section& s = sections_[section];
  s.members.insert(
      std::ranges::lower_bound(s.members, at, [this](std::size_t a, std::size_t b) { return before(a, b); }),
      at);
  section_of_[at] = section;
  if (s.members.size() == 1 || (s.kind == Section::Kind::role && at < s.first)) order_moved_ = true;
  s.first = std::min(s.first, at);
}

void MemberLayout::erase(std::size_t section, std::size_t at) {
  Section& s = sections_[section];
  // Found under the name it was filed with.
  const auto found =
      std::ranges::lower_bound(s.members, at, [this](std::size_t a, std::size_t b) { return before(a, b); });
  if (found == s.members.end() || *found != at) return;
  s.members.erase(found);
  if (s.members.empty()) {
    s.first = kHeader;
    order_moved_ = true;
  } else if (s.first == at) {
    s.first = *std::ranges::min_element(s.members);
    if (s.kind == Section::Kind::role) order_moved_ = true;
  }
}

void MemberLayout::settle_order() {
  if (order_moved_) {
    order_moved_ = false;
    order_.clear();
    if (!sections_[kAdmin].members.empty()) order_.push_back(kAdmin);
    std::vector<std::size_t> groups;
    for (std::size_t i = kOffline + 1; i < sections_.size(); ++i)
      if (!sections_[i].members.empty()) groups.push_back(i);
    // By position; of equal positions, the role whose first member comes
    // first in the list.
    std::ranges::sort(groups, [this](std::size_t a, std::size_t b) {
      const Section &x = sections_[a], &y = sections_[b];
      return x.position != y.position ? x.position < y.position : x.first < y.first;
    });
    order_.insert(order_.end(), groups.begin(), groups.end());
    if (!sections_[kOnline].members.empty()) order_.push_back(kOnline);
    if (!sections_[kOffline].members.empty()) order_.push_back(kOffline);
  }
  starts_.clear();
  rows_ = 0;
  for (const std::size_t section : order_) {
    starts_.push_back(rows_);
    rows_ += 1 + sections_[section].members.size();
  }
}

}  // namespace kestrune::components::members
