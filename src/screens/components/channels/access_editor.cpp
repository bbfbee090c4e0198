/*
 * Draws the checkbox list that grants roles and members access to a private channel and writes
 * each tick back to the form's record. AccessOrderMemo sorts the two lists into index order, and
 * access_row_count and access_row turn that order into one flat run of rows with headings. The
 * virtual list asks for keys and elements by the same flat row number, so both go through
 * access_row. A tick runs toggle_access_id, which changes the signal that the next render reads
 * its checked boxes from.
 */
#include "components/channels/access_editor.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "base/unicode_text.hpp"
#include "components/common/isolated_name.hpp"
#include "state/app_state.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/virtual_list.hpp"

namespace kestrune::components::channels {

using namespace ui::html;

namespace {

// A heading's or an entry's pitch in the box: the stylesheet fixes both at
// 22 px, 2 px apart; the box is 220 px tall at most.
constexpr double kAccessRowPitch = 22 + 2;
constexpr double kAccessListHeight = 220;

// Removes every `id` from one list of the loaded record and appends it once when `on`.
void toggle_access_id(const ui::Signal<std::optional<models::ChannelAccess>>& access, bool role,
                      const std::string& id, bool on) {
  // The record is empty while the lists load, and the update below dereferences it, so a tick that
  // finds no record is dropped.
  if (!access.peek()) return;
  access.update([&](std::optional<models::ChannelAccess>& record) {
    auto& list = role ? record->role_ids : record->user_ids;
    // Erasing before appending keeps an id from being listed twice: switching a on in [a, b, a]
    // gives [b, a], and switching it off gives [b].
    std::erase(list, id);
    if (on) list.push_back(id);
  });
}

// Where row `i` of the box comes from: a heading, or an entry of one list.
struct AccessRow {
  enum class Kind : std::uint8_t { roles_heading, role, members_heading, member };
  Kind kind = Kind::roles_heading;
  std::size_t at = 0;  // role or member: its place in the order
};

// Expects i below access_row_count. With 2 roles and 3 members role_rows is 3, so row 0 is the
// roles heading, rows 1 and 2 are roles, row 3 is the members heading, and row 5 becomes 5 - 3 =
// 2, the member at place 1. Without roles, row 0 is already the members heading.
AccessRow access_row(const AccessOrder& order, std::size_t i) {
  using K = AccessRow::Kind;
  const std::size_t role_rows = order.roles.empty() ? 0 : order.roles.size() + 1;
  if (i < role_rows) return i == 0 ? AccessRow{K::roles_heading} : AccessRow{K::role, i - 1};
  i -= role_rows;
  return i == 0 ? AccessRow{K::members_heading} : AccessRow{K::member, i - 1};
}

// Has to count just as access_row divides the rows: an empty list takes its heading away with it,
// so 2 roles and 3 members make 3 + 4 = 7 rows and two empty lists make none.
std::size_t access_row_count(const AccessOrder& order) {
  return (order.roles.empty() ? 0 : order.roles.size() + 1) +
         (order.members.empty() ? 0 : order.members.size() + 1);
}

}  // namespace

// The result holds indices, so it must be used with the very lists passed in. The reference points
// into the memo, and a later call with changed lists rewrites what it shows.
const AccessOrder& AccessOrderMemo::of(const std::vector<models::Role>& roles,
                                       const std::vector<models::OnlineUser>& users) {
  auto listed = [](const models::OnlineUser& m) { return m.role != "admin" && !m.banned; };
  // Compared in list order and by length too, because the kept order stores places: two roles that
  // swap places need a new order even if nothing else changed. Names and colours are left out,
  // since the rows read them from the current list.
  const bool same_roles = std::ranges::equal(roles_, roles, [](const RoleKey& k, const models::Role& r) {
    return k.id == r.id && k.position == r.position;
  });
  const bool same_members =
      std::ranges::equal(members_, users, [&](const MemberKey& k, const models::OnlineUser& m) {
        return k.listed == listed(m) && k.id == m.id && k.name == m.username;
      });
  // Before the first call the stored keys are empty and would equal two empty lists; the count
  // makes that call build an order all the same.
  if (same_roles && same_members && made_ > 0) return order_;
  ++made_;
  roles_.clear();
  roles_.reserve(roles.size());
  for (const auto& r : roles) roles_.push_back({r.id, r.position});
  members_.clear();
  members_.reserve(users.size());
  // Unlisted members are kept as keys too, so that members_[i] and users[i] stay the same person.
  for (const auto& m : users) members_.push_back({m.id, m.username, listed(m)});

  order_.roles.resize(roles.size());
  for (std::size_t i = 0; i < roles.size(); ++i) order_.roles[i] = i;
  // Sorts indices, not roles: positions 3, 1, 1 give the order 1, 2, 0, the two equal ones staying
  // as they were.
  std::ranges::stable_sort(
      order_.roles, [&](std::size_t a, std::size_t b) { return roles[a].position < roles[b].position; });
  // The lower-cased names side by side, each made once.
  std::vector<std::string> lowered(users.size());
  order_.members.clear();
  for (std::size_t i = 0; i < users.size(); ++i) {
    // A skipped member leaves an empty string in lowered, which the sort never looks at because
    // only listed indices are pushed.
    if (!members_[i].listed) continue;
    lowered[i] = base::unicode::lower(users[i].username);
    order_.members.push_back(i);
  }
  std::ranges::stable_sort(order_.members,
                           [&](std::size_t a, std::size_t b) { return lowered[a] < lowered[b]; });
  return order_;
}

ui::Element AccessEditor(const AccessEditorProps& p) {
  const auto& access = p.access.read();
  auto& memo = ui::use_hook([] { return AccessOrderMemo{}; });
  const auto& roles = p.state->members.roles.read();
  const auto& users = p.state->members.online_users.read();
  const AccessOrder& order = memo.of(roles, users);
  using K = AccessRow::Kind;
  // This hook comes before the early return for a missing record, so loading and loaded renders
  // call the same hooks in the same order. The count is 0 until the record is there.
  const auto list = ui::use_virtual_list({.count = access ? access_row_count(order) : 0,
                                          .row_height = kAccessRowPitch,
                                          .initial_height = kAccessListHeight},
                                         [&](std::size_t i) -> std::string {
                                           // The prefixes keep keys apart when a role and a user
                                           // share an id, and building them from ids lets a key
                                           // follow its entry when the order changes.
                                           const AccessRow row = access_row(order, i);
                                           switch (row.kind) {
                                             case K::roles_heading:
                                               return "h-roles";
                                             case K::role:
                                               return "r-" + roles[order.roles[row.at]].id;
                                             case K::members_heading:
                                               return "h-members";
                                             case K::member:
                                               break;
                                           }
                                           return "u-" + users[order.members[row.at]].id;
                                         });
  if (!access) return div({cls("private-hint")}, "Loading access\u2026");

  // The granted ids, looked up by the rows built.
  const std::unordered_set<std::string_view> granted_roles(access->role_ids.begin(), access->role_ids.end());
  // The views borrow the record's strings, so these sets serve this render only; the checkbox
  // handlers copy the id instead.
  const std::unordered_set<std::string_view> granted_users(access->user_ids.begin(), access->user_ids.end());
  const auto signal = p.access;
  auto box = [&](bool role, const std::string& id, bool on) {
    return input({type("checkbox"), checked(on), on_input([signal, role, id](ui::Event& e) {
                    toggle_access_id(signal, role, id, e.value() == "true");
                  })});
  };
  auto row = [&](std::size_t i) -> ui::Element {
    const AccessRow at = access_row(order, i);
    switch (at.kind) {
      case K::roles_heading:
        return div({cls("access-heading")}, "Roles");
      case K::members_heading:
        return div({cls("access-heading")}, "Members");
      case K::role: {
        const auto& r = roles[order.roles[at.at]];
        return label({cls("access-item")}, box(true, r.id, granted_roles.contains(r.id)),
                     span({cls("access-role-dot"), style("background: " + r.color + ";")}),
                     span({common::isolated_name()}, r.name));
      }
      case K::member:
        break;
    }
    const auto& m = users[order.members[at.at]];
    return label({cls("access-item")}, box(false, m.id, granted_users.contains(m.id)),
                 span({common::isolated_name()}, m.username));
  };
  return fragment(div({cls("private-hint")}, "Admins always have access. Also visible to:"),
                  list.view({cls("access-list")}, row));
}

}  // namespace kestrune::components::channels
