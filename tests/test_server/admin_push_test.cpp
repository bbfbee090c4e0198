// What the seeded server tells the other clients when an administrator
// changes the server: each change of the administration routes reaches every
// event socket as the push the client applies, with its fields; a refused
// change pushes nothing and changes nothing; the member banned or deleted
// hears it before their socket closes. And the seeded invites and roles the
// administration window shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "json/write.hpp"
#include "net/http_await.hpp"
#include "test_server/seeded_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing::test_server {
namespace {

using nlohmann::json;

// Members who may only write: the ones an administrator acts on here.
std::vector<models::UserEntry> plain_members(const World& world) {
  // The permission list must match exactly, so a member with one right more is left out. The
  // result keeps the order of the world's users, and its entries are different members.
  std::vector<models::UserEntry> plain;
  for (const auto& user : world.users)
    if (user.role != "admin" && !user.banned &&
        world.permissions_of(user) == std::vector<std::string>{"send_messages"})
      plain.push_back(user);
  return plain;
}

// Takes the fields by value and adds the tag beside them: event("user_banned", {{"user_id",
// "u1"}}) gives an object with user_id "u1" and event "user_banned".
json event(const char* tag, json fields) {
  fields["event"] = tag;
  return fields;
}

// The role's fields stand directly beside the tag, not in an object of their own, so comparing the
// event compares everything the role writes out.
json role_event(const char* tag, const models::Role& role) {
  return event(tag, kestrune::json::to_value<json>(role));
}

// What tells two events of one kind apart: the member or record they concern.
json subject_of(const json& event) {
  // An event with neither key, such as server_updated, gives null, so all events of that kind
  // count as one subject.
  if (event.contains("user_id")) return event["user_id"];
  if (event.contains("id")) return event["id"];
  return nullptr;
}

// The events an administration change may push.
bool administration_event(const json& frame) {
  static const std::set<std::string> kTags = {
      "server_updated",           "role_created", "role_updated",  "role_deleted", "user_roles_updated",
      "user_permissions_updated", "user_banned",  "user_unbanned", "user_deleted"};
  // is_object comes first because value() throws on anything else; an object without a tag yields
  // "" and is simply not in the set.
  return frame.is_object() && kTags.contains(frame.value("event", ""));
}

// Holds two ways to check a socket. expect_pushes looks for given events and passes over others,
// which suits changes that go through; heard_until gathers the administration events up to a
// marker, which can show that none came.
class SeededAdminPushes : public SeededServer {
 protected:
  // Each expected event, in order, as the next of its kind and subject on the socket.
  void expect_pushes(session::Socket& socket, const std::vector<json>& expected, const std::string& what) {
    for (const auto& want : expected) {
      // Picks by kind and subject only, then compares the whole frame. A push with a wrong field
      // is thus found and reported with both values, instead of being passed over until the wait
      // runs out.
      auto got = next_json(socket, [&](const json& frame) {
        return frame.value("event", "") == want["event"].get<std::string>() &&
               subject_of(frame) == subject_of(want);
      });
      // Leaves only this helper: the calling test goes on with its next change.
      ASSERT_TRUE(got) << what << ": never heard " << want.dump();
      EXPECT_EQ(*got, want) << what;
    }
  }

  // The administration events heard up to the next "server_updated" named `marker`.
  std::vector<json> heard_until(session::Socket& socket, const std::string& marker) {
    std::vector<json> heard;
    // The predicate does the collecting: each false makes the search read on, and the marker
    // itself ends it without being added. The caller has to rename the server to `marker` after
    // the requests it checks, or the wait fails.
    auto found = next_json(socket, [&](const json& frame) {
      if (frame.value("event", "") == "server_updated" && frame.value("name", "") == marker) return true;
      if (administration_event(frame)) heard.push_back(frame);
      return false;
    });
    EXPECT_TRUE(found) << "the marker never came";
    return heard;
  }

  // True once the socket ends (a close frame or its end) within a few seconds.
  bool closes(session::Socket& socket) {
    for (;;) {
      // Other frames are read and dropped, and the five seconds start anew for each.
      auto frame = run(rt::timeout(5s, socket.next()));
      // The outer result is the timeout's: nothing came in time, so the socket is still open. The
      // inner one, below, is the socket's own, and its failure counts as the end.
      if (!frame) return false;
      if (!*frame || (*frame)->kind == session::Frame::Kind::Close) return true;
    }
  }

  // A PATCH with a body of the test's own making; the answer's status.
  int patch(const TestServer& server, const std::string& token, const std::string& path, json body) {
    // Built by hand rather than through api::Api, so that a test can send a body with a wrong type
    // or value in it.
    net::HttpRequest request;
    request.method = "PATCH";
    request.url = tls::base_url(server.address()) + path;
    request.headers = {{"authorization", "Bearer " + token}, {"content-type", "application/json"}};
    request.body = body.dump();
    auto answer = run(net::send(tls::http_client(server.address()), std::move(request)));
    // Without any answer the result is -1, which equals no HTTP status, so a broken connection
    // cannot pass for a refusal.
    return answer ? answer->status() : -1;
  }
};

TEST_F(SeededAdminPushes, EachChangeReachesTheOtherClientsWithItsFields) {
  TestServer server(small());
  const World world = server.world();
  const auto admin = sign_in(server);
  const auto plain = plain_members(world);
  // Three different members are needed: one listens, one is changed and banned, one is deleted.
  // The listener must stay untouched, since a ban or deletion closes the member's socket.
  ASSERT_GE(plain.size(), 3u);
  const auto watcher = sign_in(server, plain[0].username);
  // Both sockets open before the first change, so that neither misses a push.
  session::Socket socket = open_socket(server, watcher.token);
  session::Socket own = open_socket(server, admin.token);
  const api::Api a{server.address(), admin.token};
  const models::UserEntry& subject = plain[1];
  const std::string doomed = plain[2].id;
  const models::Role moderator = world.roles.at(1);
  std::vector<std::string> moderators;
  for (const auto& user : world.users)
    if (std::ranges::find(user.role_ids, moderator.id) != user.role_ids.end()) moderators.push_back(user.id);
  // With no holders, the recolour below would expect no permission pushes and prove nothing about
  // them.
  ASSERT_FALSE(moderators.empty());
  std::vector<std::string> with_new_role = subject.role_ids;
  models::Role created;

  // Records a failure and lets the test go on. Only the "new role" step uses the returned value,
  // to stop before it reads a role that is not there.
  const auto ok = [](const auto& result, const char* what) {
    EXPECT_TRUE(result) << what << ": " << (result ? "" : result.error().message());
    return static_cast<bool>(result);
  };
  using Change = std::function<std::vector<json>()>;
  // Each entry makes its request and returns the pushes it should cause; they are built afterwards
  // because the new role's id comes from the server's answer. The order counts: the steps from
  // "reorder" to "delete a held role" use the role that "new role" creates, and "unban" undoes
  // "ban".
  const std::vector<std::pair<const char*, Change>> changes = {
      {"rename",
       [&] {
         ok(run(a.update_server_name("Harbour Lights")), "rename");
         // has_avatar is true before the upload below: the seeded server already has an icon.
         return std::vector{event("server_updated", {{"name", "Harbour Lights"}, {"has_avatar", true}})};
       }},
      {"icon",
       [&] {
         ok(run(a.upload_server_avatar(std::string("\x89PNG\r\n\x1a\n", 8), "image/png")), "icon");
         // The same event as after the rename, since the name has not changed; expect_pushes needs
         // it to arrive a second time.
         return std::vector{event("server_updated", {{"name", "Harbour Lights"}, {"has_avatar", true}})};
       }},
      {"new role",
       [&] {
         auto role = run(a.create_role("Testers", "#123456"));
         if (!ok(role, "new role")) return std::vector<json>{};
         created = *role;
         // Added at the end, where the server has to put it too: JSON arrays are equal only in the
         // same order.
         with_new_role.push_back(created.id);
         EXPECT_EQ(created.name, "Testers");
         EXPECT_EQ(created.color, "#123456");
         return std::vector{role_event("role_created", created)};
       }},
      {"recolour a role with members",
       [&] {
         ok(run(a.update_role(moderator.id, moderator.name, "#ff8800", moderator.permissions)), "recolour");
         models::Role recoloured = moderator;
         recoloured.color = "#ff8800";
         // The role comes first, then one permission push for each holder in the order of the
         // world's users, although the permissions sent are the role's old ones.
         std::vector events{role_event("role_updated", recoloured)};
         for (const auto& id : moderators)
           events.push_back(event("user_permissions_updated", {{"user_id", id}}));
         return events;
       }},
      {"reorder",
       [&] {
         ok(run(a.reorder_roles({{created.id, 0}})), "reorder");
         // Works on a copy; `created` keeps its old position, and the later steps need only its
         // id.
         models::Role moved = created;
         moved.position = 0;
         return std::vector{role_event("role_updated", moved)};
       }},
      {"assign",
       [&] {
         ok(run(a.assign_role(created.id, subject.id)), "assign");
         return std::vector{
             event("user_roles_updated", {{"user_id", subject.id}, {"role_ids", with_new_role}}),
             event("user_permissions_updated", {{"user_id", subject.id}})};
       }},
      {"unassign",
       [&] {
         ok(run(a.remove_role_member(created.id, subject.id)), "unassign");
         return std::vector{
             event("user_roles_updated", {{"user_id", subject.id}, {"role_ids", subject.role_ids}})};
       }},
      {"assign again",
       [&] {
         // Gives the role a holder again, so that the next step deletes one in use.
         ok(run(a.assign_role(created.id, subject.id)), "assign again");
         return std::vector{
             event("user_roles_updated", {{"user_id", subject.id}, {"role_ids", with_new_role}})};
       }},
      {"delete a held role",
       [&] {
         ok(run(a.delete_role(created.id)), "delete role");
         // Deleting the role also takes it from its holder, whose list goes back to the seeded
         // one. `subject` belongs to the world copied at the start, so its role_ids still show
         // that.
         return std::vector{
             event("role_deleted", {{"id", created.id}}),
             event("user_roles_updated", {{"user_id", subject.id}, {"role_ids", subject.role_ids}})};
       }},
      {"ban",
       [&] {
         ok(run(a.ban_user(subject.id)), "ban");
         return std::vector{event("user_banned", {{"user_id", subject.id}})};
       }},
      {"unban",
       [&] {
         ok(run(a.unban_user(subject.id)), "unban");
         return std::vector{event("user_unbanned", {{"user_id", subject.id}})};
       }},
      {"delete member",
       [&] {
         ok(run(a.delete_user(doomed)), "delete member");
         return std::vector{event("user_deleted", {{"user_id", doomed}})};
       }},
  };
  // Calling change() sends the request; the events it returns are then awaited before the next
  // change starts.
  for (const auto& [what, change] : changes) expect_pushes(socket, change(), what);

  // Every client hears them, the administrator's own too.
  expect_pushes(own, {event("server_updated", {{"name", "Harbour Lights"}, {"has_avatar", true}})}, "own");
  // Shows that the server kept the new name and did not merely announce it.
  EXPECT_EQ(server.world().info.name, "Harbour Lights");
}

TEST_F(SeededAdminPushes, ARefusedChangePushesNothingAndChangesNothing) {
  TestServer server(small());
  const World world = server.world();
  const auto admin = sign_in(server);
  const auto plain = plain_members(world);
  ASSERT_GE(plain.size(), 2u);
  const auto member = sign_in(server, plain[0].username);
  session::Socket socket = open_socket(server, admin.token);
  const api::Api as_member{server.address(), member.token};
  const api::Api as_admin{server.address(), admin.token};
  const std::string role = world.roles.at(1).id;
  const std::string other = plain[1].id;

  // A member without the right, and an administrator whose request is wrong
  // after a part that alone would pass.
  using Refused = std::function<bool()>;
  // Each entry returns true when its request was refused. The member's requests are well formed
  // and fail for lack of rights; the administrator's fail for what they ask.
  const std::vector<std::pair<const char*, Refused>> refused = {
      {"rename", [&] { return !run(as_member.update_server_name("Taken Over")); }},
      {"new role", [&] { return !run(as_member.create_role("Rebels", "#000000")); }},
      {"recolour",
       [&] { return !run(as_member.update_role(role, "Mods", "#000000", std::vector<std::string>{})); }},
      {"assign", [&] { return !run(as_member.assign_role(role, member.user_id)); }},
      {"ban", [&] { return !run(as_member.ban_user(other)); }},
      {"delete member", [&] { return !run(as_member.delete_user(other)); }},
      {"reorder with an unknown role",
       [&] {
         // Moving the known role to 9 is listed first; the unknown id after it must stop that move
         // as well.
         return !run(as_admin.reorder_roles({{role, 9}, {"no-such-role", 0}}));
       }},
      {"rename with a wrong upload limit",
       [&] {
         // The status is checked exactly: 422 is for a value of the right type that is not
         // accepted, here the limit of 5.
         return patch(server, admin.token, "/api/v1/settings",
                      {{"name", "Half Done"}, {"max_upload_bytes", 5}}) == 422;
       }},
      {"role name with a wrong permission list",
       [&] {
         // A number where a list belongs is answered with 400, and the new name beside it must not
         // be stored.
         return patch(server, admin.token, "/api/v1/roles/" + role,
                      {{"name", "Half Done"}, {"permissions", 3}}) == 400;
       }},
      {"ban oneself", [&] { return !run(as_admin.ban_user(admin.user_id)); }},
  };
  for (const auto& [what, request] : refused) EXPECT_TRUE(request()) << what << " was not refused";

  // Compares the whole world, so a half-applied request shows even if it pushed nothing. This has
  // to come before the marker, which renames the server.
  EXPECT_EQ(server.world(), world) << "a refused change changed something";
  // A change that goes through, made after the refusals: whatever the socket brings before its
  // push was caused by them. This spares the test from waiting a guessed time for silence.
  ASSERT_TRUE(run(as_admin.update_server_name("Marker")));
  for (const auto& frame : heard_until(socket, "Marker"))
    ADD_FAILURE() << "pushed after a refusal: " << frame.dump();
}

TEST_F(SeededAdminPushes, TheMemberBannedOrDeletedHearsItBeforeTheirSocketCloses) {
  TestServer server(small());
  const World world = server.world();
  const auto admin = sign_in(server);
  const auto plain = plain_members(world);
  ASSERT_GE(plain.size(), 2u);
  const api::Api a{server.address(), admin.token};

  const std::string banned = plain[0].id;
  session::Socket banned_socket = open_socket(server, server.token_for(banned));
  ASSERT_TRUE(run(a.ban_user(banned)));
  // This check and the next one prove the order together: closes() reads on from where this search
  // stopped, so the push has to come before the end.
  EXPECT_TRUE(next_event<models::UserBanned>(banned_socket, [&](const auto& e) {
    return e.user_id == banned;
  })) << "the banned member's client is not told";
  EXPECT_TRUE(closes(banned_socket));
  // Waits until the server has let go of the first socket, the only one open in this test, before
  // the second half opens its own.
  ASSERT_TRUE(rt::run_ui_until([&] { return server.event_sockets() == 0; }, 5s));

  // Another member, as the first one is banned by now.
  const std::string deleted = plain[1].id;
  session::Socket deleted_socket = open_socket(server, server.token_for(deleted));
  ASSERT_TRUE(run(a.delete_user(deleted)));
  EXPECT_TRUE(next_event<models::UserDeleted>(deleted_socket, [&](const auto& e) {
    return e.user_id == deleted;
  })) << "the deleted member's client is not told";
  EXPECT_TRUE(closes(deleted_socket));
}

TEST_F(SeededAdminPushes, SeedsInvitesAndColouredRolesThatMembersHold) {
  TestServer server(small());
  const World world = server.world();
  const api::Api a{server.address(), sign_in(server).token};

  auto invites = run(a.list_invites());
  ASSERT_TRUE(invites) << invites.error().message();
  // Compares order and all fields with the server's own list.
  ASSERT_EQ(*invites, world.invites);
  ASSERT_GE(invites->size(), 2u);
  EXPECT_TRUE(std::ranges::any_of(*invites, [](const auto& i) {
    // An invite without max_uses has no limit and never counts as used up; one with max_uses 5
    // does from 5 uses on.
    return i.max_uses && i.uses >= *i.max_uses;
  })) << "no invite is used up";
  EXPECT_TRUE(std::ranges::any_of(*invites, [](const auto& i) {
    return i.expires_at && !i.expires_at->empty();
  })) << "no invite expires";
  std::set<std::string> codes;
  for (const auto& i : *invites) codes.insert(i.code);
  // Codes have to be unique because delete_invite finds its invite by code.
  EXPECT_EQ(codes.size(), invites->size()) << "two invites share a code";

  // Every seeded role has members, and the roles wear colours of their own.
  std::set<std::string> colours;
  for (const auto& role : world.roles) {
    const auto members = std::ranges::count_if(world.users, [&](const auto& u) {
      return std::ranges::find(u.role_ids, role.id) != u.role_ids.end();
    });
    EXPECT_GT(members, 0) << role.name << " has no members";
    colours.insert(role.color);
  }
  // The set keeps each colour once, so this asks for four different colours, not for a different
  // one on each role.
  EXPECT_GE(colours.size(), 4u);

  // A new invite joins the list, a revoked one leaves it.
  auto fresh = run(a.create_invite(5, 24));
  ASSERT_TRUE(fresh);
  // The new invite goes to the end of the list, with the same fields as in the answer.
  EXPECT_EQ(server.world().invites.back(), *fresh);
  ASSERT_TRUE(run(a.delete_invite(world.invites.front().code)));
  auto after = run(a.list_invites());
  ASSERT_TRUE(after);
  // One added and one removed leave the seeded number; the check below makes sure that the right
  // one went.
  EXPECT_EQ(after->size(), world.invites.size());
  EXPECT_FALSE(
      std::ranges::any_of(*after, [&](const auto& i) { return i.code == world.invites.front().code; }));
}

}  // namespace
}  // namespace kestrune::testing::test_server
