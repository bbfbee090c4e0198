// The conversation list merged across servers, message order and the choice of route.

#include "dm/conversations.hpp"

#include "dm_fixture.hpp"
#include "support/media_target.hpp"

namespace kestrune::testing {
namespace {

// Checks how the conversation list, the choice of a sending route and the message order follow
// from state that the tests fill in by hand. A person is identified by public key: peers on
// different servers that hold the same key become one row, whose routes pair a server address with
// the user id there. The fixture tests place peers, activity entries, presence and local records
// first, since the dm functions read them back at the time of the call. The insert_sorted tests
// need no application state and work on a plain vector.
class DmConversations : public DmTest {
 protected:
  void entries(const std::string& address, std::vector<models::DmConversationEntry> list) {
    s->dm.conversation_entries.update([&](auto& m) { m.insert_or_assign(address, std::move(list)); });
  }
  void presence(const std::string& address, const std::string& user, const std::string& status) {
    s->server.server_activity.update([&](auto& m) { m[address].statuses[user] = status; });
  }
};

TEST_F(DmConversations, MergesOnePersonAcrossServersAndSplitsDifferentKeys) {
  // Secret M becomes the user's own, so the peer "mine" shares the own key and must be left out
  // although its entry is the newest of all.
  keys("M");
  place("a", {dm_peer("pa", 'P', true), dm_peer("qa", 'Q'), dm_peer("mine", 'M')});
  place("b", {dm_peer("pb", 'P'), dm_peer("q2", 'R')});
  entries("a", {{"pa", "2026-01-01 10:00:00", false},
                {"qa", "2026-01-03 00:00:00", false},
                {"mine", "2026-01-09 00:00:00", false}});
  entries("b", {{"pb", "2026-01-02 10:00:00", false}, {"q2", "2026-01-01 00:00:00", false}});
  // q2 now has both an activity entry and an opened mark; the two must still give a single row.
  s->dm.local.update([](auto& l) { l.open.push_back({"b", "q2"}); });

  auto rows = dm::conversations(s);
  ASSERT_EQ(rows.size(), 3u) << "P once, Q and R apart, the own key never";
  // Rows run from newest to oldest activity: Q on 3 January, P on 2 January through server b, R on
  // 1 January.
  EXPECT_EQ(rows[0].key, public_of('Q'));
  EXPECT_EQ(rows[1].key, public_of('P'));
  EXPECT_EQ(rows[1].routes, (std::vector<models::DmRoute>{{"a", "pa"}, {"b", "pb"}}));
  EXPECT_EQ(rows[1].last_at, "2026-01-02 10:00:00") << "the later of the two servers";
  EXPECT_EQ(rows[1].name, "name-pa");
  EXPECT_TRUE(rows[1].avatar) << "from the first route with an avatar";
  EXPECT_EQ(rows[2].key, public_of('R'));
}

TEST_F(DmConversations, APeerIdStaysInItsAvatarPathSegment) {
  const std::string other = api::media_proxy::media_url("other.example:8443", "");
  // The id tries to climb four path segments and put another server's media segment in place of
  // its own. Were its slashes and dots left as they are in the URL, the path would resolve to
  // other.example instead of "a".
  const std::string id = "../../../../" + other.substr(other.rfind('/') + 1) + "/api/v1/x";
  place("a", {dm_peer(id, 'P', true)});
  entries("a", {{id, "2026-01-01 10:00:00", false}});
  const auto rows = dm::conversations(s);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].avatar);
  const auto target = fetched_from(*rows[0].avatar);
  ASSERT_TRUE(target) << *rows[0].avatar;
  EXPECT_EQ(target->address, "a") << "no other server's media";
  EXPECT_TRUE(target->path.starts_with("/api/v1/users/")) << target->path;
}

TEST_F(DmConversations, OpenedWithoutMessagesFirstAndClosedUntilNewer) {
  place("a", {dm_peer("p", 'P'), dm_peer("q", 'Q')});
  entries("a", {{"p", "2026-01-01", false}});
  // q has no activity entry, so the opened mark alone must bring it into the list, with an empty
  // last_at that still sorts ahead of dated rows.
  s->dm.local.update([](auto& l) { l.open.push_back({"a", "q"}); });
  EXPECT_EQ(dm::conversations(s).front().key, public_of('Q'));
  EXPECT_EQ(dm::conversations(s).front().last_at, "");

  // A closed record holds the activity time at closing, not a plain flag. The row stays hidden
  // while last_at is no later than it: "2026-01-01" hides, "2026-01-02" shows.
  s->dm.local.update([&](auto& l) { l.closed[public_of('P')] = "2026-01-01"; });
  EXPECT_FALSE(dm::conversation(s, public_of('P'))) << "closed at its current activity";
  s->dm.unread.set({{"a", "p"}});
  EXPECT_TRUE(dm::conversation(s, public_of('P'))) << "an unread route always shows";
  s->dm.unread.set({});
  entries("a", {{"p", "2026-01-02", false}});
  EXPECT_TRUE(dm::conversation(s, public_of('P'))) << "newer activity shows it again";
}

TEST_F(DmConversations, PresenceMergesByRank) {
  place("a", {dm_peer("p", 'P')});
  place("b", {dm_peer("p2", 'P')});
  // Opening the route on a is enough: the row still takes in the status from b, because p2 holds
  // the same key.
  s->dm.local.update([](auto& l) { l.open = {{"a", "p"}}; });
  struct Case {
    std::string on_a, on_b, shown;
  };
  // The cases order the statuses as online, busy, away, offline, highest first. A word outside
  // this set, such as "dancing", counts as online, and no status on either server means offline.
  const Case cases[] = {{"", "", "offline"},
                        {"away", "busy", "busy"},
                        {"away", "online", "online"},
                        {"dancing", "", "online"},
                        {"away", "", "away"}};
  for (const Case& c : cases) {
    // Without this reset, a case with an empty status would inherit the one from the case before.
    s->server.server_activity.set({});
    if (!c.on_a.empty()) presence("a", "p", c.on_a);
    if (!c.on_b.empty()) presence("b", "p2", c.on_b);
    EXPECT_EQ(dm::conversations(s).at(0).status, c.shown) << c.on_a << "/" << c.on_b;
  }
}

TEST(DmInsertSorted, ReplacesByIdKeepingReactionsElseInsertsInTimeThenIdOrder) {
  std::vector<state::DmMsg> list;
  auto msg = [](std::string id, std::int64_t at) {
    state::DmMsg m;
    m.id = std::move(id);
    m.at = at;
    return m;
  };
  dm::insert_sorted(list, msg("c", 20));
  dm::insert_sorted(list, msg("b", 10));
  // a and b share time 10, so the id decides and a lands before b, giving a, b, c.
  dm::insert_sorted(list, msg("a", 10));
  list[2].my_reactions = {"👍"};
  // Time 5 would sort c to the front if it were inserted afresh. A match on the id has to win over
  // the time, so c stays at index 2.
  auto edited = msg("c", 5);
  edited.text = "new";
  edited.edited = true;
  dm::insert_sorted(list, edited);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[2].text, "new") << "replaced in place";
  EXPECT_EQ(list[2].my_reactions, std::vector<std::string>{"👍"});
}

TEST(DmInsertSorted, TheSameIdFromAnotherServerIsAnotherMessage) {
  // A conversation merged over two shared servers: each numbers its own messages.
  auto on = [](std::string address, std::int64_t at, std::string text) {
    state::DmMsg m;
    m.id = "m1";
    m.address = std::move(address);
    m.at = at;
    m.text = std::move(text);
    return m;
  };
  std::vector<state::DmMsg> list;
  dm::insert_sorted(list, on("a", 10, "from a"));
  dm::insert_sorted(list, on("b", 20, "from b"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "from a");
  EXPECT_EQ(list[1].text, "from b");
  // Both entries are called m1, so the edit finds its target by address and id together; matching
  // the id alone would hit the entry from a.
  auto edit = on("b", 20, "edited on b");
  edit.edited = true;
  dm::insert_sorted(list, edit);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].text, "from a");
  EXPECT_EQ(list[1].text, "edited on b");
}

TEST_F(DmConversations, PicksTheRememberedServerWhileUsableElseTheMostActive) {
  keys("M");
  for (const char* address : {"a", "b"}) {
    s->dm.link_status.update([&](auto& m) { m[address] = state::LinkStatus::Connected; });
    // A route is usable when its server's link is connected and the key stored there equals the
    // user's own, so both are set up for a and b.
    s->dm.server_keys.update([&](auto& m) { m[address] = models::DmKey{public_of('M'), "bk"}; });
  }
  state::Conversation c;
  c.key = public_of('P');
  c.routes = {{"a", "p"}, {"b", "p2"}};
  EXPECT_EQ(dm::pick_route(s, c), (models::DmRoute{"b", "p2"})) << "no activity anywhere: the last";
  entries("a", {{"p", "2026-01-02", false}});
  entries("b", {{"p2", "2026-01-01", false}});
  EXPECT_EQ(dm::pick_route(s, c), (models::DmRoute{"a", "p"}));
  // The remembered server b wins over a's newer activity, but merely as a preference: once b's
  // link is down, the choice falls back to a.
  s->dm.local.update([&](auto& l) { l.send_via[c.key] = "b"; });
  EXPECT_EQ(dm::pick_route(s, c), (models::DmRoute{"b", "p2"}));
  s->dm.link_status.update([](auto& m) { m["b"] = state::LinkStatus::Disconnected; });
  EXPECT_EQ(dm::pick_route(s, c), (models::DmRoute{"a", "p"})) << "remembered but down";
  s->dm.server_keys.update([&](auto& m) { m["a"] = models::DmKey{public_of('N'), "bk"}; });
  EXPECT_FALSE(dm::pick_route(s, c)) << "a server holding another key cannot carry";
  s->dm.keyring.set(std::nullopt);
  EXPECT_TRUE(dm::usable_routes(s, c.routes).empty());
}

}  // namespace
}  // namespace kestrune::testing
