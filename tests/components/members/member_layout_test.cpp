// The member panel's layout kept in step with the member list: after every
// change it equals a layout made afresh, and a change of one member of a
// long list walks no list.
#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "components/members/member_layout.hpp"
#include "state/state_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::members::MemberLayout;

models::OnlineUser person(std::string id, std::string name, bool online,
                          std::vector<std::string> role_ids = {}, std::string role = "member") {
  auto u = member(std::move(id), std::move(name));
  u.online = online;
  u.role_ids = std::move(role_ids);
  u.role = std::move(role);
  return u;
}

models::Role ranked(std::string id, std::int64_t position) {
  return models::Role{id, "role " + id, "#" + id, position, {}};
}

// The rows as text: "# key — count" for a header, the member's id for a member.
std::vector<std::string> rows_of(const MemberLayout& layout, const state::MembersState& members) {
  std::vector<std::string> out;
  const auto& users = members.online_users.peek();
  for (std::size_t i = 0; i < layout.rows(); ++i) {
    const auto r = layout.row(i);
    const auto& section = layout.section(r.section);
    out.push_back(r.member == MemberLayout::kHeader
                      ? fmt::format("# {} — {}", section.key, section.members.size())
                      : users[r.member].id);
  }
  return out;
}

using MemberLayoutTest = StateTest;

TEST_F(MemberLayoutTest, KeptInStepItEqualsALayoutMadeAfresh) {
  const auto& m = s->members;
  // Roles x and y share a position: the one whose first member comes first
  // in the list leads.
  m.roles.set({ranked("a", 1), ranked("x", 5), ranked("y", 5)});
  m.online_users.set({person("1", "zed", true, {"y"}), person("2", "amy", true, {"x"}),
                      person("3", "bob", true, {"a", "x"}), person("4", "cy", false, {"a"}),
                      person("5", "amy", true), person("6", "root", true, {}, "admin")});
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const auto change = [&](const char* id, std::function<void(models::OnlineUser&)> f) {
    return [&m, id, f] { ASSERT_TRUE(m.change_member(id, f)); };
  };
  const std::vector<Step> steps = {
      {"a status, in place", change("1", [](auto& u) { u.status = "away"; })},
      {"the leading group's first member leaves it", change("1", [](auto& u) { u.online = false; })},
      {"and comes back", change("1", [](auto& u) { u.online = true; })},
      {"a member of many roles loses the top one", change("3", [](auto& u) { u.role_ids = {"x"}; })},
      {"an offline member comes online", change("4", [](auto& u) { u.online = true; })},
      {"a rename past another name", change("2", [](auto& u) { u.username = "zz"; })},
      {"the same name as another member", change("3", [](auto& u) { u.username = "amy"; })},
      {"an admin", change("5", [](auto& u) { u.role = "admin"; })},
      {"a member joins", [&] { ASSERT_TRUE(m.add_member(person("7", "aaa", true, {"a"}))); }},
      {"an offline member joins", [&] { ASSERT_TRUE(m.add_member(person("8", "b", false))); }},
      {"a role moves up",
       [&] {
         auto moved = ranked("y", 0);
         ASSERT_TRUE(m.update_role(moved));
         m.sort_roles();
       }},
      {"a role is deleted", [&] { m.remove_role("a"); }},
      {"a member is deleted", [&] { m.remove_member("2"); }},
      {"every member of a group goes offline",
       [&] {
         for (const char* id : {"1", "3", "7"})
           ASSERT_TRUE(m.change_member(id, [](auto& u) { u.online = false; }));
       }},
  };
  for (const bool grouping : {true, false}) {
    SCOPED_TRACE(grouping ? "grouped by role" : "not grouped");
    MemberLayout kept;
    kept.follow(m, grouping);
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.change();
      kept.follow(m, grouping);
      MemberLayout fresh;
      fresh.follow(m, grouping);
      EXPECT_EQ(rows_of(kept, m), rows_of(fresh, m));
      EXPECT_EQ(kept.online(), fresh.online());
      EXPECT_EQ(kept.total(), m.online_users.peek().size());
    }
    // The next round starts from the first lists again.
    m.roles.set({ranked("a", 1), ranked("x", 5), ranked("y", 5)});
    m.online_users.set({person("1", "zed", true, {"y"}), person("2", "amy", true, {"x"}),
                        person("3", "bob", true, {"a", "x"}), person("4", "cy", false, {"a"}),
                        person("5", "amy", true), person("6", "root", true, {}, "admin")});
  }
}

TEST_F(MemberLayoutTest, AChangeOfOneMemberOfALongListWalksNoList) {
  constexpr int kMembers = 20000;
  const auto& m = s->members;
  m.roles.set({ranked("a", 1), ranked("b", 2)});
  std::vector<models::OnlineUser> all;
  for (int i = 0; i < kMembers; ++i)
    all.push_back(
        person(fmt::format("u{}", i), fmt::format("name-{:05}", i), i % 4 != 0, {i % 2 ? "a" : "b"}));
  m.online_users.set(std::move(all));
  MemberLayout layout;
  layout.follow(m, true);
  (void)m.member("u0");  // the new list's index
  const auto online = layout.online();
  const auto walked = state::walks::rows();

  ASSERT_TRUE(m.change_member("u7", [](auto& u) { u.status = "busy"; }));
  ASSERT_TRUE(m.change_member("u4", [](auto& u) { u.online = true; }));
  ASSERT_TRUE(m.change_member("u9", [](auto& u) { u.role_ids = {"b"}; }));
  ASSERT_TRUE(m.add_member(person("new", "name-00000", true, {"a"})));
  layout.follow(m, true);
  EXPECT_EQ(state::walks::rows() - walked, 0u) << "rows walked";
  EXPECT_EQ(layout.online(), online + 2);
  // "# a", then the members of a by name: name-00000 (u0 is offline, so the
  // newcomer), name-00001, ...
  EXPECT_EQ(layout.section(layout.row(0).section).key, "s:role:a");
  EXPECT_EQ(m.online_users.peek()[layout.row(1).member].id, "new");
  EXPECT_EQ(m.online_users.peek()[layout.row(2).member].id, "u1");
}

TEST_F(MemberLayoutTest, ALayoutOrdersNamesByTheirBytesWithoutComparingThemWhole) {
  using namespace std::string_literals;
  const auto& m = s->members;
  // Names alike for 8, 16 and more bytes, a name that begins another, a
  // zero byte, bytes above 0x7f, the empty name and equal names (kept in
  // the list's order), then many names sharing a long beginning.
  std::vector<std::string> names = {"member-000010",
                                    "member-000002",
                                    "member-00000",
                                    "ab\0"s,
                                    "ab",
                                    "ab\0c"s,
                                    "abc",
                                    "\xc3\xa9t\xc3\xa9",
                                    "zed",
                                    "",
                                    "same name, long enough to pass two chunks",
                                    "same name, long enough to pass two chunks",
                                    "same name, long enough to pass two chunkz",
                                    "same name, long enough",
                                    "ab"};
  for (int i = 0; i < 10000; ++i)
    names.push_back(fmt::format("a long shared beginning-{:06}", (i * 7919) % 10000));
  std::vector<models::OnlineUser> all;
  for (std::size_t i = 0; i < names.size(); ++i) all.push_back(person(std::to_string(i), names[i], true));
  m.online_users.set(std::move(all));
  MemberLayout layout;
  layout.follow(m, false);

  std::vector<std::size_t> expected(names.size());
  std::iota(expected.begin(), expected.end(), std::size_t{0});
  std::ranges::stable_sort(expected, [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < layout.rows(); ++i)
    if (const auto r = layout.row(i); r.member != MemberLayout::kHeader) shown.push_back(r.member);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(layout.names_compared(), 0u);

  // Filing one member among them compares a few names, not the list.
  ASSERT_TRUE(m.add_member(person("new", "a long shared beginning-004999x", true)));
  layout.follow(m, false);
  EXPECT_LE(layout.names_compared(), 64u);
  // Its row: after the header and every name up to "...-004999".
  const auto before =
      std::ranges::count_if(names, [](const auto& n) { return n <= "a long shared beginning-004999"; });
  EXPECT_EQ(m.online_users.peek()[layout.row(static_cast<std::size_t>(before) + 1).member].id, "new");
}

}  // namespace
}  // namespace kestrune::testing
