#include "components/members/member_layout.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace kestrune::components::members {

namespace {

// A member's place in one pass of the name sort: eight bytes of its name
// from the pass's depth on, as a number that orders as the bytes do (zeros
// past the name's end), and how many bytes it has there (9: more follow).
struct NameChunk {
  std::uint64_t bytes = 0;
  std::uint8_t left = 0;
  std::size_t at = 0;
};

NameChunk chunk_of(const std::string& name, std::size_t depth, std::size_t at) {
  NameChunk c{.at = at};
  const std::size_t left = name.size() > depth ? name.size() - depth : 0;
  for (std::size_t i = 0; i < 8; ++i)
    c.bytes = (c.bytes << 8) | (i < left ? static_cast<unsigned char>(name[depth + i]) : 0u);
  c.left = static_cast<std::uint8_t>(std::min<std::size_t>(left, 9));
  return c;
}

// Orders chunks by their bytes and lengths, keeping the order they came in
// among equals: a byte a pass, from the last (a count of each byte's value,
// then each chunk moved to its place), skipping the bytes they all share.
void radix_sort(std::vector<NameChunk>& chunks, std::vector<NameChunk>& spare) {
  constexpr std::size_t kDigits = 9;  // the length, then the eight bytes from the last
  const auto digit = [](const NameChunk& c, std::size_t d) -> std::size_t {
    return d == 0 ? c.left : (c.bytes >> (8 * (d - 1))) & 0xff;
  };
  std::vector<std::array<std::size_t, 256>> counts(kDigits);
  for (auto& c : counts) c.fill(0);
  for (const NameChunk& c : chunks)
    for (std::size_t d = 0; d < kDigits; ++d) ++counts[d][digit(c, d)];
  for (std::size_t d = 0; d < kDigits; ++d) {
    auto& count = counts[d];
    if (std::ranges::find(count, chunks.size()) != count.end()) continue;  // all alike there
    std::size_t place = 0;
    for (auto& n : count) place += std::exchange(n, place);
    spare.resize(chunks.size());
    for (const NameChunk& c : chunks) spare[count[digit(c, d)]++] = c;
    chunks.swap(spare);
  }
}

// Sorts positions by their names' bytes, equal names by position: eight
// bytes a pass, each pass over the runs the one before left tied, so that
// names sharing a long beginning ("member-0001", ...) are never compared
// whole, byte by byte, as a comparison sort of strings does at every step.
// Every run comes in the order of positions and the passes keep the order
// of equals, so equal names stay in the list's order.
void sort_by_name(std::vector<std::size_t>& order, const std::vector<std::string>& names) {
  struct Run {
    std::size_t first, last, depth;
  };
  std::vector<Run> runs{{0, order.size(), 0}};
  std::vector<NameChunk> chunks, spare;
  while (!runs.empty()) {
    const Run run = runs.back();
    runs.pop_back();
    chunks.clear();
    for (std::size_t i = run.first; i < run.last; ++i)
      chunks.push_back(chunk_of(names[order[i]], run.depth, order[i]));
    constexpr std::size_t kFew = 64;  // fewer: a comparison sort is quicker than the counts
    if (chunks.size() < kFew)
      std::ranges::stable_sort(chunks, [](const NameChunk& a, const NameChunk& b) {
        return a.bytes != b.bytes ? a.bytes < b.bytes : a.left < b.left;
      });
    else
      radix_sort(chunks, spare);
    for (std::size_t i = 0; i < chunks.size(); ++i) order[run.first + i] = chunks[i].at;
    // Names alike so far that go on past these bytes: the next pass orders them.
    for (std::size_t i = 0; i < chunks.size();) {
      std::size_t j = i + 1;
      while (j < chunks.size() && chunks[j].bytes == chunks[i].bytes && chunks[j].left == chunks[i].left) ++j;
      if (j - i > 1 && chunks[i].left > 8) runs.push_back({run.first + i, run.first + j, run.depth + 8});
      i = j;
    }
  }
}

}  // namespace

bool MemberLayout::before(std::size_t a, std::size_t b) const {
  ++names_compared_;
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
    sort_by_name(by_name_, name_of_);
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
