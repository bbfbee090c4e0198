// The reloads that push events start against a fake chat server: the
// activity refresh after a new voice channel, the own-permission refetch
// after role changes, and the catch-up of one server's data.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "events/route.hpp"
#include "session/catch_up.hpp"
#include "state/state_fixture.hpp"
#include "support/event_frames.hpp"
#include "support/fake_server.hpp"
#include "support/held_reply.hpp"
#include "support/server_data.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

Json channel_json(const std::string& id, const std::string& kind) {
  return {{"id", id}, {"name", "n-" + id}, {"kind", kind}, {"position", 0}, {"created_at", ""}};
}

// The fake server answers from data_, while s is the client's store. A test pushes frames as if
// they came from address(), then checks which requests reached the server and what their answers
// left in the store.
class ReloadTest : public StateTest {
 protected:
  ReloadTest() {
    tls::reload_registry();
    // The fake server speaks plain HTTP, so its address is entered as one where that is allowed.
    // This comes after the reload, so that the entry goes into the registry the tests use.
    tls::registry()->plain_http.insert(address());
    data_.channels = {server_channel("c1", "text"), server_channel("v1", "voice", 1)};
    // The server reports u1 in voice channel v1. The store learns this only from an answer, so
    // finding u1 in the activity record proves that a refresh has landed.
    data_.users = {server_user("me"), server_user("u1", true, "v1")};
    data_.roles = {models::Role{"r1", "Mods", "#fff", 1, {"manage_channels"}}};
    data_.permissions = {"manage_channels"};
  }

  std::string address() const { return server_.address(); }
  // With open false the user is signed in but has another view than this server; with signed_in
  // false the entry has no sign-in at all. The routes are set up here, so a test fills data_
  // before this call and replaces single routes after it.
  void sign_in(bool open, bool signed_in = true) {
    s->server.servers.set({entry(address(), signed_in ? std::optional(auth("me")) : std::nullopt)});
    s->server.active_server.set(open ? std::optional(address()) : std::nullopt);
    data_.serve(server_, "me");
  }
  // Settling handles the event itself, but an answer from the server may still be on its way, so
  // tests wait for that with wait_ui.
  void push(const std::string& text) {
    events::route_text(text, address(), s);
    settle();
  }
  // Counts all matching requests since the server started. Tests that loop over cases therefore
  // compare with a count taken before each case.
  std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == "GET" && r.path == path;
    return n;
  }
  bool wait_ui(const std::function<bool()>& done) { return rt::run_ui_until(done, 5s); }
  // The condition is never true, so the UI runs for the whole time. This gives a request that
  // should not be sent the time to show up.
  void run_for(std::chrono::milliseconds d) {
    rt::run_ui_until([] { return false; }, d);
  }
  void catch_up() {
    auto task = rt::spawn(session::catch_up(s, address()));
    // A failed assertion here leaves this helper only, not the test that called it.
    ASSERT_TRUE(wait_ui([&] { return task.ended(); }));
  }

  FakeServer server_{FakeServer::Options::plain()};
  ServerData data_;
};

// ---- the activity refresh ----

TEST_F(ReloadTest, AVoiceChannelCreatedStartsExactlyOneActivityRefresh) {
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "open server" : "background server");
    sign_in(open);
    // The empty record must be there beforehand, since a refresh fills a record but does not
    // create one.
    s->server.server_activity.set({{address(), {}}});
    const auto before = count("/api/v1/channels");
    push(event_frame("channel_created", channel_json("v1", "voice")));
    ASSERT_TRUE(
        wait_ui([&] { return s->server.server_activity.peek().at(address()).in_voice.contains("u1"); }));
    // The wait above ends with the first answer, so a second refresh could still be on its way. It
    // gets time to arrive before the requests are counted.
    run_for(100ms);
    EXPECT_EQ(count("/api/v1/channels"), before + 1);
    EXPECT_EQ(s->server.server_activity.peek().at(address()).voice_channels.size(), 1u);
  }
}

TEST_F(ReloadTest, ATextChannelOrAServerWithoutActivityRecordStartsNoRefresh) {
  sign_in(false);
  // First a record without a voice channel, then a voice channel without a record: each half of
  // the condition is missing once.
  s->server.server_activity.set({{address(), {}}});
  push(event_frame("channel_created", channel_json("t9", "text")));
  s->server.server_activity.set({});
  push(event_frame("channel_created", channel_json("v9", "voice")));
  run_for(200ms);
  EXPECT_EQ(count("/api/v1/channels"), 0u);
  EXPECT_TRUE(s->server.server_activity.peek().empty()) << "a refresh never creates a record";
}

// ---- the own-permission refetch ----

// The listed roles of these tests grant nothing; a pushed one grants what it is given.
Json role_json(const std::string& id, std::int64_t position,
               const std::vector<std::string>& permissions = {"kick_members"}) {
  return {{"id", id}, {"name", "R"}, {"color", "#fff"}, {"position", position}, {"permissions", permissions}};
}

// The events of one case arrive together, as one burst.
struct RefetchCase {
  const char* name;
  std::vector<std::string> frames;
  std::size_t asks;     // permission requests the burst sends: at most one
  bool own_row = true;  // the member list has the user's row (holding r1)
};

TEST_F(ReloadTest, ABurstAsksForThePermissionsOnceAndOnlyWhenTheUsersRolesMayHaveChanged) {
  // Moves the user from r1 to r2, so a role that was not held at the start of a burst can be held
  // at its end.
  const std::string own_roles = event_frame("user_roles_updated", {{"user_id", "me"}, {"role_ids", {"r2"}}});
  // In each case r1 and r2 are listed without permissions and the own row, where present, holds
  // r1. A pushed r1 with the default "kick_members" therefore changes what the user may do and
  // asks once, while the same push with an empty list asks nothing.
  const std::vector<RefetchCase> cases = {
      {"a new role is held by nobody", {event_frame("role_created", role_json("r9", 3))}, 0},
      {"a held role's permissions updated", {event_frame("role_updated", role_json("r1", 4))}, 1},
      // The permission names the user has cannot differ: nothing to ask.
      {"a held role renamed and moved, its permissions as they were",
       {event_frame("role_updated", role_json("r1", 4, {}))},
       0},
      {"a role the user does not hold updated", {event_frame("role_updated", role_json("r2", 4))}, 0},
      {"a held role deleted", {event_frame("role_deleted", {{"id", "r1"}})}, 1},
      {"a role the user does not hold deleted", {event_frame("role_deleted", {{"id", "r2"}})}, 0},
      {"own roles", {own_roles}, 1},
      {"own permissions", {event_frame("user_permissions_updated", {{"user_id", "me"}})}, 1},
      {"another member's roles",
       {event_frame("user_roles_updated", {{"user_id", "u1"}, {"role_ids", {"r1"}}})},
       0},
      {"another member's permissions", {event_frame("user_permissions_updated", {{"user_id", "u1"}})}, 0},
      {"without the own row a role change may concern the user",
       {event_frame("role_updated", role_json("r2", 4))},
       1,
       false},
      {"held roles updated again and again, then deleted",
       {event_frame("role_updated", role_json("r1", 4)), event_frame("role_updated", role_json("r1", 5)),
        event_frame("role_deleted", {{"id", "r1"}}),
        event_frame("user_permissions_updated", {{"user_id", "me"}})},
       1},
      // The update is weighed against the roles the user holds when the burst ends.
      {"a role updated, then given to the user",
       {event_frame("role_updated", role_json("r2", 4)), own_roles},
       1},
      {"a held role deleted, then re-created",
       {event_frame("role_deleted", {{"id", "r1"}}), event_frame("role_created", role_json("r1", 1))},
       1},
  };
  sign_in(true);
  const std::string path = "/api/v1/users/me/permissions";
  // A burst that asks after each case shows that the case itself sent nothing more.
  const std::string marker = event_frame("user_permissions_updated", {{"user_id", "me"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->members.roles.set({models::Role{"r1", "A", "#fff", 1, {}}, models::Role{"r2", "B", "#fff", 2, {}}});
    auto me = member("me", "Me");
    me.role_ids = {"r1"};
    s->members.online_users.set(c.own_row ? std::vector{me, member("u1", "U")}
                                          : std::vector{member("u1", "U")});
    // Put back to "old" for each case. Otherwise the list left by the case before would satisfy
    // the wait below before the new answer is in.
    s->members.my_permissions.set({"old"});
    const auto before = count(path);
    {
      // The inner scope matters: the burst ends with it, and only then may the question be sent.
      events::Burst burst(address(), s, engines());
      for (const auto& f : c.frames) burst.route(f);
      EXPECT_EQ(count(path), before) << "asked before the burst's end";
    }
    push(marker);
    // One request for the marker is added to those of the case. With 4 requests before and a case
    // that asks once, 6 are expected; for a case that asks nothing, 5.
    const auto expected = before + c.asks + 1;
    ASSERT_TRUE(wait_ui(
        [&] { return count(path) >= expected && s->members.my_permissions.peek() == data_.permissions; }));
    // The wait accepts the expected count or more, so one more request gets a moment to appear
    // before the exact comparison.
    run_for(50ms);
    EXPECT_EQ(count(path), expected);
  }
}

// A drag in the Roles tab of a large server: every role moves at once.
TEST_F(ReloadTest, AStormOfRoleUpdatesInOneBurstSortsOnceAndAsksAtMostOnce) {
  constexpr int kRoles = 2000;
  sign_in(true);
  const std::string path = "/api/v1/users/me/permissions";
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "the user holds a moved role" : "the user holds none of them");
    std::vector<models::Role> roles;
    for (int i = 0; i < kRoles; ++i)
      roles.push_back(models::Role{"r" + std::to_string(i), "R", "#fff", i, {}});
    s->members.roles.set(roles);
    auto me = member("me", "Me");
    // r7 is one of the 2000 moved roles, and "not-moved" is none of them. Each update also grants
    // "kick_members", which the stored roles lack, so holding r7 is a reason to ask.
    me.role_ids = {held ? "r7" : "not-moved"};
    s->members.online_users.set({me});
    const auto before = count(path);
    {
      events::Burst burst(address(), s, engines());
      for (int i = 0; i < kRoles; ++i)
        burst.route(event_frame("role_updated", role_json("r" + std::to_string(i), kRoles - i)));
      // Applied in order, sorted once at the end.
      EXPECT_EQ(s->members.roles.peek().front().id, "r0");
      // The new position is already stored, though the role still stands in its old place at the
      // front.
      EXPECT_EQ(s->members.roles.peek().front().position, kRoles);
    }
    ASSERT_EQ(s->members.roles.peek().size(), std::size_t{kRoles});
    // The positions are turned round: r0 goes from 0 to 2000 and r1999 from 1999 to 1, so the last
    // role becomes the first.
    EXPECT_EQ(s->members.roles.peek().front().id, "r" + std::to_string(kRoles - 1));
    EXPECT_TRUE(std::ranges::is_sorted(s->members.roles.peek(), {}, &models::Role::position));
    settle();
    if (held) ASSERT_TRUE(wait_ui([&] { return count(path) == before + 1; }));
    run_for(200ms);
    // 2000 updates, of which one concerns the user, lead to one request; without a held role they
    // lead to none.
    EXPECT_EQ(count(path), before + (held ? 1 : 0));
  }
}

// Pushes that trickle in while the question is out, one burst each: one
// request in flight and one more behind it for all of them together, whose
// answer is the one that stands.
TEST_F(ReloadTest, PermissionQuestionsKeepOneInFlightAndAtMostOneBehindIt) {
  sign_in(true);
  const std::string path = "/api/v1/users/me/permissions";
  s->members.roles.set({models::Role{"r1", "A", "#fff", 1, {}}});
  auto me = member("me", "Me");
  me.role_ids = {"r1"};
  s->members.online_users.set({me});
  AnswerGate gate;
  // While the gate is closed the first request stays unanswered, so the pushes that follow find a
  // question in flight.
  gate.close();
  auto asked = std::make_shared<std::atomic<int>>(0);
  server_.route("GET", path, [pass = gate.passage(), asked](const Request&) {
    pass();
    // The number is taken after the gate, so the answers are numbered in the order in which they
    // pass it.
    return Reply::json(fmt::format(R"(["answer {}"])", ++*asked));
  });
  for (int i = 0; i < 10; ++i) {
    // The permission alternates so that each push really changes the held role. With the same list
    // twice, the second push would have nothing to ask.
    push(event_frame("role_updated", role_json("r1", 1, {i % 2 ? "kick_members" : "ban_members"})));
    run_for(20ms);
  }
  ASSERT_TRUE(server_.wait_for_request("GET", path));
  gate.open();
  ASSERT_TRUE(wait_ui([&] { return !s->members.permission_requests.peek().reloading; }));
  run_for(200ms);
  // The first push sends one request and the nine after it share the second, so ten pushes cost
  // two.
  EXPECT_EQ(count(path), 2u);
  EXPECT_EQ(s->members.my_permissions.peek(), std::vector<std::string>{"answer 2"});
}

// The reload's answer comes late, after the server's load asked again and
// its answer landed: the earlier answer must not land over it.
TEST_F(ReloadTest, AnAnswerNeverLandsOverTheAnswerToALaterRequest) {
  sign_in(true);
  const std::string path = "/api/v1/users/me/permissions";
  auto asked = std::make_shared<std::atomic<int>>(0);
  server_.route("GET", path, [asked](const Request&) {
    // Only the first request is slow: it gets "stale" after two seconds, and each later one gets
    // "fresh" without the delay.
    const bool first = ++*asked == 1;
    Reply reply = Reply::json(first ? R"(["stale"])" : R"(["fresh"])");
    if (first) reply.delay = 2s;
    return reply;
  });
  push(event_frame("user_permissions_updated", {{"user_id", "me"}}));
  // The push's request must reach the server before the catch-up sends its own, or the catch-up
  // would be the one that gets the slow answer.
  ASSERT_TRUE(server_.wait_for_request("GET", path));
  catch_up();
  EXPECT_EQ(s->members.my_permissions.peek(), std::vector<std::string>{"fresh"});
  // If the reload has already ended, the slow answer came in first and the order this test is
  // about did not occur.
  if (!s->members.permission_requests.peek().reloading)
    GTEST_SKIP() << "the slow answer came before the load's on this machine";
  // The end of the reload means that the stale answer has arrived too, so the check after it shows
  // that it was dropped.
  ASSERT_TRUE(wait_ui([&] { return !s->members.permission_requests.peek().reloading; }));
  EXPECT_EQ(s->members.my_permissions.peek(), std::vector<std::string>{"fresh"});
}

TEST_F(ReloadTest, AFailedRefetchKeepsTheOldListAndShowsNothing) {
  sign_in(true);
  server_.route("GET", "/api/v1/users/me/permissions", Reply::status_only(500));
  s->members.my_permissions.set({"old"});
  push(event_frame("user_permissions_updated", {{"user_id", "me"}}));
  ASSERT_TRUE(wait_ui([&] { return count("/api/v1/users/me/permissions") == 1; }));
  // The server has seen the request, but the client may not have handled the failure yet.
  run_for(200ms);
  EXPECT_EQ(s->members.my_permissions.peek(), std::vector<std::string>{"old"});
  EXPECT_FALSE(s->desktop.notice.peek());
}

TEST_F(ReloadTest, WithNoServerOpenARoleEventRequestsNothing) {
  // Signed in, but with no server open. The permissions and roles in the store belong to the open
  // server, so even events about the user have nothing to refresh.
  sign_in(false);
  push(event_frame("user_permissions_updated", {{"user_id", "me"}}));
  push(event_frame("role_deleted", {{"id", "r1"}}));
  run_for(200ms);
  EXPECT_TRUE(server_.requests().empty());
}

// ---- catch-up ----

TEST_F(ReloadTest, CatchingUpWithTheOpenServerReloadsAllItsData) {
  sign_in(true);
  catch_up();
  // Each path is asked exactly once, so no two parts of the load fetch the same data.
  for (const char* path :
       {"/api/v1/channels", "/api/v1/categories", "/api/v1/roles", "/api/v1/users",
        "/api/v1/users/me/permissions", "/api/v1/settings", "/api/v1/soundboard", "/api/v1/channels/unread",
        "/api/v1/channels/mentions", "/api/v1/voice/activity", "/api/v1/emojis", "/api/v1/stickers"})
    EXPECT_EQ(count(path), 1u) << path;
  EXPECT_EQ(s->chat.channels.peek(), data_.channels);
  EXPECT_EQ(s->members.roles.peek(), data_.roles);
  EXPECT_EQ(s->members.online_users.peek().size(), 2u);
  EXPECT_EQ(s->members.my_permissions.peek(), data_.permissions);
  EXPECT_EQ(s->server.server_name.peek(), "Fake");
  EXPECT_TRUE(s->server.server_data_loaded.peek());
  // No activity record was set before this, so the catch-up makes one, which the refresh after a
  // new channel does not do.
  EXPECT_TRUE(s->server.server_activity.peek().at(address()).in_voice.contains("u1"));
}

TEST_F(ReloadTest, CatchingUpWithAnotherServerReloadsOnlyItsUnreadSummary) {
  // Set before sign_in, which is where the server is given its data.
  data_.unread = {"c1"};
  data_.mentions = R"([{"channel_id":"c1","count":2}])";
  sign_in(false);
  catch_up();
  // The summary holds the unread channel c1 and the two mentions reported for it.
  EXPECT_EQ(s->server.server_unread.peek().at(address()), (state::ServerUnread{{"c1"}, 2}));
  EXPECT_TRUE(s->chat.channels.peek().empty());
  EXPECT_EQ(count("/api/v1/roles"), 0u);
  EXPECT_FALSE(s->server.server_data_loaded.peek());
}

TEST_F(ReloadTest, CatchingUpWithAServerThatLostItsSignInRequestsNothing) {
  // The server is open but its entry has no sign-in, so there is nothing to send a request with.
  sign_in(true, false);
  catch_up();
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace kestrune::testing
