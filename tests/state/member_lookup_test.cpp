// The member and role lookups: every answer equals what a walk of the lists
// gives, through changes of the lists, and a lookup is built once per change
// and kept while the ids and names stand as they were.
#include <algorithm>

#include <fmt/format.h>

#include "api/media_proxy.hpp"
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using MemberLookupTest = StateTest;

// The name is made from r.id because `id` has already been moved from. Deriving it from the id
// lets lists of held roles be compared by name.
models::Role named_role(std::string id, std::int64_t position, std::string color) {
  models::Role r;
  r.id = std::move(id);
  r.name = "role-" + r.id;
  r.position = position;
  r.color = std::move(color);
  return r;
}

models::OnlineUser with_roles(models::OnlineUser u, std::vector<std::string> role_ids) {
  u.role_ids = std::move(role_ids);
  return u;
}

// The answers as a walk of the lists gives them: the first member or role
// with an id, the lowest position with the first listed winning a tie.
struct Walk {
  // The lists are held by reference, so a Walk is good only until they next change; check() makes
  // a new one at every step.
  const std::vector<models::OnlineUser>& rows;
  const std::vector<models::Role>& roles;
  const std::map<std::string, std::uint64_t>& versions;
  std::optional<std::string> open;

  // Returns a pointer into the list itself, so a test can ask for the very same row and not just
  // for an equal one.
  [[nodiscard]] const models::OnlineUser* member(const std::string& id) const {
    auto m = std::ranges::find(rows, id, &models::OnlineUser::id);
    return m == rows.end() ? nullptr : &*m;
  }
  [[nodiscard]] const models::Role* role_of(const std::string& id) const {
    auto r = std::ranges::find(roles, id, &models::Role::id);
    return r == roles.end() ? nullptr : &*r;
  }
  // The strict comparison keeps the earlier id on a tie. role_of() stops at the first role with an
  // id, so a second "B" at position 1 does not count: for C, B both stand at 2 and C wins.
  [[nodiscard]] std::optional<models::Role> top(const std::vector<std::string>& ids) const {
    const models::Role* best = nullptr;
    for (const auto& id : ids)
      if (const auto* r = role_of(id); r && (!best || r->position < best->position)) best = r;
    return best ? std::optional(*best) : std::nullopt;
  }
  // There is an address only with an open server, a known member and an avatar; a member without a
  // version gets v=0.
  [[nodiscard]] std::optional<std::string> avatar(const std::string& id) const {
    const auto* m = member(id);
    if (!open || !m || !m->has_avatar) return std::nullopt;
    auto v = versions.find(id);
    return api::media_proxy::media_url(
        *open, fmt::format("/api/v1/users/{}/avatar?v={}", id, v == versions.end() ? 0 : v->second));
  }
  // emplace() does not overwrite, so for an id listed twice the first name stays.
  [[nodiscard]] std::map<std::string, std::string> names() const {
    std::map<std::string, std::string> out;
    for (const auto& m : rows) out.emplace(m.id, m.username);
    return out;
  }
  // Walks the roles and not the ids, so the result has the order of the role list, and a role
  // listed twice appears twice: the ids A, B, C give role-A, role-B, role-C, role-B.
  [[nodiscard]] std::vector<std::string> held(const std::vector<std::string>& ids) const {
    std::vector<std::string> out;
    for (const auto& r : roles)
      if (std::ranges::find(ids, r.id) != ids.end()) out.push_back(r.name);
    return out;
  }
};

TEST_F(MemberLookupTest, EveryAnswerIsWhatAWalkOfTheListsGives) {
  s->server.active_server.set("a:1");
  const auto& m = s->members;
  // Duplicate ids in both lists (a server may send them), ties of position,
  // roles that no longer exist, members with and without avatars.
  m.roles.set({named_role("A", 5, "#aaa"), named_role("B", 2, "#bbb"), named_role("C", 2, ""),
               named_role("B", 1, "#b2b"), named_role("D", 9, "#ddd")});
  m.online_users.set({with_roles(member("u1", "Ann", true), {"A", "B", "C"}),
                      with_roles(member("u2", "Bob"), {"C", "B"}),
                      with_roles(member("u3", "Cy", true), {"gone"}),
                      with_roles(member("u1", "Ann again", false), {"D"}), member("u4", "Dee", true)});
  m.user_avatar_versions.set({{"u3", 4}});

  // Asks every lookup again after each change. What the lookups kept from the step before is still
  // there, so an answer that was not renewed differs from the walk.
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const Walk walk{m.online_users.peek(), m.roles.peek(), m.user_avatar_versions.peek(),
                    s->server.active_server.peek()};
    // An id that nobody has and an empty one are asked about as well; they have to give nothing.
    std::vector<std::string> ids{"stranger", ""};
    for (const auto& row : walk.rows) ids.push_back(row.id);
    for (const auto& id : ids) {
      SCOPED_TRACE(id);
      // These are pointers, so the lookup must return the row in the list and not a copy, and for
      // a duplicate id the first one.
      EXPECT_EQ(m.member(id), walk.member(id)) << "the first member with the id, the list's own row";
      EXPECT_EQ(s->user_avatar_url(id), walk.avatar(id));
    }
    for (const auto& row : walk.rows) {
      const auto top = walk.top(row.role_ids);
      EXPECT_EQ(m.top_role(row.role_ids), top) << row.username;
      EXPECT_EQ(m.user_color(row.role_ids), top ? std::optional(top->color) : std::nullopt) << row.username;
      std::vector<std::string> held;
      for (const auto* r : m.held_roles(row.role_ids)) held.push_back(r->name);
      EXPECT_EQ(held, walk.held(row.role_ids)) << row.username;
    }
    for (const auto& id : {"A", "B", "C", "D", "gone"}) EXPECT_EQ(m.role(id), walk.role_of(id)) << id;
    EXPECT_EQ(*m.names(), walk.names());
    std::vector<std::pair<std::string, std::string>> in_order;
    for (const auto& row : walk.rows) in_order.emplace_back(row.id, row.username);
    // member_names() keeps the order and the duplicates of the list, while names() has one entry
    // per id.
    EXPECT_EQ(m.member_names(), in_order);
  };
  check("first lists");

  m.user_avatar_versions.write()->insert_or_assign("u1", 7);
  // The guard is a temporary and ends with the statement, before check() reads. Row 1 is u2, which
  // now has an avatar but no version, so its address ends in v=0.
  m.online_users.write()->at(1).has_avatar = true;
  check("an avatar announced");
  m.online_users.write()->at(0).username = "Annie";
  check("a rename");
  m.online_users.write()->at(0).role_ids = {"D", "C"};
  check("roles changed");
  // Row 0 holds D and C since the last step. With C gone its top role turns from C into D, and the
  // roles listed after C move up one place.
  std::erase_if(*m.roles.write(), [](const auto& r) { return r.id == "C"; });
  check("a role deleted");
  m.roles.write()->at(0).position = 0;
  check("a role moved up");
  {
    // This guard has a name, so the block is needed to end it before check() runs.
    auto rows = m.online_users.write();
    std::ranges::reverse(*rows);
  }
  // "Ann again" is now the first u1, and that row has no avatar, so u1 loses its address although
  // nothing in the rows was edited.
  check("the list reordered: the other duplicate comes first");
  // The iterator comes from peek() and the erase goes through the guard, so both have to refer to
  // the same vector.
  m.online_users.write()->erase(m.online_users.peek().begin());
  check("a member removed");
  s->server.active_server.set(std::nullopt);
  check("no open server");
  m.online_users.set({});
  m.roles.set({});
  check("empty lists");
}

TEST_F(MemberLookupTest, TheNameMapIsReplacedOnlyWhenANameOrAnIdChanges) {
  const auto& m = s->members;
  std::vector<models::OnlineUser> rows;
  for (int i = 0; i < 1000; ++i)
    rows.push_back(member("u" + std::to_string(i), "name" + std::to_string(i), true));
  m.online_users.set(std::move(rows));
  s->server.active_server.set("a");

  // What a pane that shows the names sees: it runs again only when the map does.
  int runs = 0;
  // The memo stands in for the pane: it reads names(), and `runs` counts how often it had to be
  // worked out again.
  auto watcher = ui::create_memo([&] {
    ++runs;
    return m.names();
  });
  const auto first = watcher.peek();
  ASSERT_EQ(runs, 1);
  EXPECT_EQ(first->size(), 1000u);

  // Lookups by the thousand leave it as it is.
  for (int round = 0; round < 50; ++round)
    for (int i = 0; i < 1000; i += 7) (void)s->user_avatar_url("u" + std::to_string(i));
  // By now 50 rounds of 143 ids, 7150 lookups, have gone by. Settling lets a pending run of the
  // memo happen before the count is checked.
  settle();
  EXPECT_EQ(m.names(), first);
  EXPECT_EQ(runs, 1);

  // The cases run in turn on the same list, and `new_map` says whether names() must return another
  // handle afterwards. Changes to presence, avatars, roles or an equal copy of the list must leave
  // it alone.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool new_map;
  } cases[] = {
      {"a member comes online", [&] { m.online_users.write()->at(3).online = true; }, false},
      {"a presence", [&] { m.online_users.write()->at(4).status = "away"; }, false},
      {"an avatar", [&] { ++(*m.user_avatar_versions.write())["u5"]; }, false},
      {"roles of a member", [&] { m.online_users.write()->at(6).role_ids = {"r"}; }, false},
      {"the same list again", [&] { m.online_users.set(std::vector(m.online_users.peek())); }, false},
      {"a rename", [&] { m.online_users.write()->at(7).username = "renamed"; }, true},
      {"a member joins", [&] { m.online_users.write()->push_back(member("new", "New")); }, true},
      {"a member leaves", [&] { m.online_users.write()->pop_back(); }, true},
      {"two members swap places",
       [&] {
         // The pairs of id and name are the same after the swap, yet a new map is expected: the
         // order of the rows counts too.
         auto list = m.online_users.write();
         std::swap(list->at(0), list->at(1));
       },
       true},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, because an earlier case may already have replaced the map.
    const auto before = m.names();
    const int runs_before = runs;
    c.change();
    settle();
    const auto after = m.names();
    EXPECT_EQ(after != before, c.new_map) << c.what;
    // A change has to cause exactly one run, not several, and an unrelated change none at all.
    EXPECT_EQ(runs - runs_before, c.new_map ? 1 : 0) << c.what;
    EXPECT_EQ(watcher.peek(), after) << c.what;
  }
  EXPECT_EQ(m.names()->at("u7"), "renamed");
  // u1 changed places with u0 in the last case and is still found by its id.
  EXPECT_EQ(m.member("u1")->username, "name1");
  // The version had no entry before, so the increment started from 0 and gave 1.
  EXPECT_EQ(s->user_avatar_url("u5"), "kestrune-media://m/61/api/v1/users/u5/avatar?v=1");
}

// A reader inside an open write guard sees the list being changed, not a
// stale position of the lookup.
TEST_F(MemberLookupTest, ALookupInsideAnOpenWriteGuardStillFindsTheRightRow) {
  const auto& m = s->members;
  m.online_users.set({member("u1", "Ann"), member("u2", "Bob")});
  m.roles.set({named_role("A", 1, "#aaa"), named_role("B", 2, "#bbb")});
  {
    auto rows = m.online_users.write();
    // Bob moves from place 1 to place 0 while the guard is still open; a remembered place 1 would
    // now lie past the end of the list.
    rows->erase(rows->begin());
    ASSERT_NE(m.member("u2"), nullptr);
    EXPECT_EQ(m.member("u2")->username, "Bob");
    EXPECT_EQ(m.member("u1"), nullptr);
  }
  {
    auto roles = m.roles.write();
    roles->erase(roles->begin());
    // The same for roles: B has moved to the front and must be found there, while A must be gone
    // from every answer.
    EXPECT_EQ(m.user_color({"B"}), "#bbb");
    EXPECT_FALSE(m.user_color({"A"}));
    ASSERT_EQ(m.held_roles({"A", "B"}).size(), 1u);
    EXPECT_EQ(m.held_roles({"A", "B"})[0]->id, "B");
  }
  // With the guards closed, the lookup again points at the row in the list itself.
  EXPECT_EQ(m.member("u2"), &m.online_users.peek()[0]);
}

}  // namespace
}  // namespace kestrune::testing
