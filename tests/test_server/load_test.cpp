// The seeded server at size and under load, for the benchmarks: the extra
// items come after the seeded ones and leave those as they were, the same
// for a seed; the server serves them (with their pictures) and counts the
// requests each route answers; an administrator's storm of role pushes, a
// message of megabytes and the own avatar of 64 million pixels reach the
// client as it would receive them, as do a message of emoji with combining
// marks and presence churn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "net/http_await.hpp"
#include "test_server/seeded_fixture.hpp"
#include "tls/trust.hpp"

namespace kestrune::testing::test_server {
namespace {

// A status of -1 means no response arrived at all, so it can't be mistaken for one the server
// sent.
struct Answer {
  int status = -1;
  std::string body;
};

// Adds a bare HTTP request to the fixture, for the /test/ routes and for checks that need the
// status code itself.
class SeededLoad : public SeededServer {
 protected:
  Answer call(const TestServer& server, const std::string& method, const std::string& target,
              const std::string& token) {
    net::HttpRequest request;
    request.method = method;
    request.url = tls::base_url(server.address()) + target;
    request.headers = {{"authorization", "Bearer " + token}};
    // The coroutine uses `request` and `server` by reference. That holds because run() returns the
    // finished Answer, so the locals and the lambda outlive the task.
    return run([&]() -> rt::Task<Answer> {
      auto head = co_await net::send(tls::http_client(server.address()), std::move(request));
      if (!head) co_return Answer{};
      // Reads at most 64 MiB. When reading fails the status is still returned with "<unread>" as
      // the body, so a check of the status alone keeps its meaning.
      auto body = co_await net::read_all(*head, 64u << 20);
      co_return Answer{head->status(), body ? *body : std::string("<unread>")};
    }());
  }
};

// The head of `list` as long as `seeded`, and the rest.
template <class T>
std::pair<std::vector<T>, std::vector<T>> split(const std::vector<T>& list, std::size_t seeded) {
  // `seeded` must not exceed the length of the list, or the iterators run past its end. Both parts
  // are copies: a list of 5 with `seeded` 3 gives the first three and the last two.
  return {std::vector<T>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(seeded)),
          std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(seeded), list.end())};
}

TEST_F(SeededLoad, ExtraItemsFollowTheSeededOnesAndLeaveThemAsTheyWere) {
  const SeedOptions plain{.seed = 7, .history = 400};
  SeedOptions sized = plain;
  sized.extra_channels = 250;
  sized.extra_members = 400;
  sized.extra_emojis = 30;
  sized.extra_clips = 20;
  sized.extra_roles = 15;
  const World base = make_world(plain);
  const World big = make_world(sized);
  EXPECT_EQ(big, make_world(sized)) << "the same seed gives the same extra items";
  SeedOptions other = sized;
  other.seed = 8;
  // The seeded users are cut off both lists, each at the size of its own plain world, so the
  // difference has to come from the extra members and not from the seeded ones.
  EXPECT_NE(split(make_world(other).users, make_world({.seed = 8, .history = 400}).users.size()).second,
            split(big.users, base.users.size()).second);

  // From here on each list of the big world is cut at the length it has in the plain one. The head
  // must equal the plain list, order included, and the rest are the extras.
  const auto [roles, extra_roles] = split(big.roles, base.roles.size());
  EXPECT_EQ(roles, base.roles);
  const auto [users, extra_users] = split(big.users, base.users.size());
  EXPECT_EQ(users, base.users);
  const auto [channels, extra_channels] = split(big.channels, base.channels.size());
  EXPECT_EQ(channels, base.channels);
  const auto [categories, extra_categories] = split(big.categories, base.categories.size());
  EXPECT_EQ(categories, base.categories);
  EXPECT_EQ(split(big.emojis, base.emojis.size()).first, base.emojis);
  EXPECT_EQ(split(big.clips, base.clips.size()).first, base.clips);
  EXPECT_EQ(big.messages, base.messages) << "extra channels start empty";
  EXPECT_EQ(big.read, base.read);
  EXPECT_EQ(big.test_user_id, base.test_user_id);

  EXPECT_EQ(extra_roles.size(), 15u);
  EXPECT_EQ(extra_users.size(), 400u);
  EXPECT_EQ(extra_channels.size(), 250u);
  EXPECT_EQ(big.emojis.size() - base.emojis.size(), 30u);
  EXPECT_EQ(big.clips.size() - base.clips.size(), 20u);
  // The count is rounded up: 250 channels need three categories, not two.
  EXPECT_EQ(extra_categories.size(), 3u) << "a category for each hundred channels";
  EXPECT_EQ(extra_roles.back().name, "Role 000015");
  EXPECT_EQ(extra_users.front().username, "member-000001");
  EXPECT_EQ(extra_channels.back().name, "channel-000250");
  EXPECT_EQ(big.emojis.back().name, "extra_000030");
  EXPECT_EQ(big.clips.back().name, "Clip 000020");
  // About a quarter of the 400 should be online, that is 100. The seed decides who, so the check
  // allows from 61 to 139 instead of one exact number.
  const auto online = std::ranges::count_if(extra_users, &models::UserEntry::online);
  EXPECT_GT(online, 60);
  EXPECT_LT(online, 140);
  // One extra channel in ten, 25 of 250, stands outside any category.
  EXPECT_EQ(std::ranges::count_if(extra_channels, [](const auto& c) { return !c.category_id; }), 25);
  for (const auto& c : extra_channels) EXPECT_EQ(c.kind, "text");
  // Ids are unique over the whole world, seeded and extra.
  std::set<std::string> ids;
  for (const auto& c : big.channels) ids.insert(c.id);
  for (const auto& u : big.users) ids.insert(u.id);
  for (const auto& r : big.roles) ids.insert(r.id);
  // A set drops repeats, so the sizes agree only if no id occurs twice, not even once as a
  // channel's and once as a user's.
  EXPECT_EQ(ids.size(), big.channels.size() + big.users.size() + big.roles.size());
}

// The extras added later come after the first ones, which stay as a seed
// gave them before.
TEST_F(SeededLoad, LaterExtrasLeaveTheEarlierOnesAsTheyWere) {
  SeedOptions first{.seed = 7, .history = 50};
  first.extra_channels = 30;
  first.extra_members = 40;
  SeedOptions more = first;
  // Only the later kinds of extras are added here. Channels and members keep their numbers, so any
  // change in them would come from the new kinds disturbing the old.
  more.extra_categories = 12;
  more.extra_invites = 9;
  more.extra_sticker_packs = 3;
  more.extra_banned = 6;
  const World before = make_world(first);
  const World after = make_world(more);
  EXPECT_EQ(after, make_world(more)) << "the same seed gives the same extra items";
  EXPECT_EQ(split(after.users, before.users.size()).first, before.users);
  EXPECT_EQ(split(after.categories, before.categories.size()).first, before.categories);
  EXPECT_EQ(after.channels, before.channels);

  // The cut is at the size of `before`, which already counts whatever categories its 30 extra
  // channels brought along; what remains are the twelve asked for now.
  const auto extra_categories = split(after.categories, before.categories.size()).second;
  ASSERT_EQ(extra_categories.size(), 12u);
  EXPECT_EQ(extra_categories.back().name, "Group 000012");
  EXPECT_TRUE(std::ranges::none_of(after.channels, [&](const auto& c) {
    return c.category_id == extra_categories.front().id;
  })) << "the extra categories are empty";
  EXPECT_EQ(after.invites.size(), before.invites.size() + 9);
  std::set<std::string> codes;
  for (const auto& invite : after.invites) codes.insert(invite.code);
  EXPECT_EQ(codes.size(), after.invites.size());
  const auto packs = split(after.sticker_packs, before.sticker_packs.size()).second;
  ASSERT_EQ(packs.size(), 3u);
  for (const auto& pack : packs) {
    EXPECT_EQ(pack.stickers.size(), kExtraPackStickers);
    for (const auto& sticker : pack.stickers) EXPECT_EQ(sticker.pack_id, pack.id);
  }
  // Banned users come after the extra members, so cutting at the size of `before` leaves exactly
  // these six.
  const auto banned = split(after.users, before.users.size()).second;
  ASSERT_EQ(banned.size(), 6u);
  for (const auto& u : banned) {
    EXPECT_TRUE(u.banned) << u.username;
    EXPECT_FALSE(u.online) << u.username;
  }
  EXPECT_EQ(banned.front().username, "banned-000001");

  // How many extra members are online, and how long the extra channels' names are.
  SeedOptions shaped = first;
  // All 40 extra members are asked to be online, the most that can be. The 0 set further down asks
  // for none, and is not the same as leaving the field unset.
  shaped.extra_online = 40;
  shaped.channel_name_length = 10'000;
  const World all_online = make_world(shaped);
  // Counted from the end, since no banned users were asked for and the extra members are therefore
  // the last 40. The second world differs only in who is online, so the same cut fits it.
  const auto members = split(all_online.users, all_online.users.size() - 40).second;
  EXPECT_TRUE(std::ranges::all_of(members, &models::UserEntry::online));
  shaped.extra_online = 0;
  EXPECT_TRUE(std::ranges::none_of(split(make_world(shaped).users, all_online.users.size() - 40).second,
                                   &models::UserEntry::online));
  const auto named = split(all_online.channels, all_online.channels.size() - 30).second;
  for (const auto& c : named) EXPECT_EQ(c.name.size(), 10'000u);
  // The usual name stays in front and the filler follows its last dash, so names padded to the
  // same length remain distinct.
  EXPECT_TRUE(named.front().name.starts_with("channel-000001-"));
}

TEST_F(SeededLoad, ServesTheExtraItemsWithTheirPicturesAndCountsTheRequests) {
  Options o = small();
  o.seed.extra_channels = 120;
  o.seed.extra_members = 300;
  o.seed.extra_emojis = 40;
  o.seed.extra_clips = 25;
  o.seed.extra_roles = 10;
  TestServer server(o);
  const World world = server.world();
  const auto me = sign_in(server);
  const api::Api api{server.address(), me.token};
  const auto channels = run(api.list_channels());
  const auto users = run(api.list_users());
  const auto emojis = run(api.list_emojis());
  const auto clips = run(api.list_soundboard());
  const auto roles = run(api.list_roles());
  ASSERT_TRUE(channels && users && emojis && clips && roles);
  // The first number is what the small seeded world holds, the second what was asked for above. A
  // change to the seeded world has to be carried into the first numbers.
  EXPECT_EQ(channels->size(), 11u + 120u);
  EXPECT_EQ(users->size(), 42u + 300u);
  EXPECT_EQ(emojis->size(), 12u + 40u);
  EXPECT_EQ(clips->size(), 10u + 25u);
  EXPECT_EQ(roles->size(), 5u + 10u);

  // An extra member signs in, and an extra channel takes messages.
  const auto extra = sign_in(server, "member-000007");
  EXPECT_FALSE(extra.token.empty());
  const std::string channel = channels->back().id;
  EXPECT_EQ(outcome(run(api.send_message(channel, "first words", std::nullopt))), "ok");
  const auto history = run(api.list_messages(channel, std::nullopt));
  ASSERT_TRUE(history);
  // Extra channels start empty, so the message just sent is the whole history.
  EXPECT_EQ(history->size(), 1u);

  // The first four bytes of the PNG signature. The hex escape ends before P, which is no
  // hexadecimal digit.
  const std::string png_magic("\x89PNG", 4);
  const Answer emoji = call(server, "GET", "/api/v1/emojis/" + emojis->back().id + "/image", me.token);
  EXPECT_EQ(emoji.status, 200);
  EXPECT_TRUE(emoji.body.starts_with(png_magic));
  // Looks for an extra member that has a picture, so that the avatar asked for below is not an
  // empty optional.
  const auto pictured = std::ranges::find_if(
      world.users, [&](const auto& u) { return u.username.starts_with("member-") && u.has_avatar; });
  ASSERT_NE(pictured, world.users.end());
  const auto avatar = run(api.get_user_avatar(pictured->id));
  ASSERT_TRUE(avatar && *avatar);
  EXPECT_TRUE((*avatar)->starts_with(png_magic));

  // Ids in a path are counted as *, so requests for different emojis fall under one route. The two
  // logins are the test account's and the extra member's. The counts are taken before the requests
  // below add to them.
  const auto counts = server.request_counts();
  EXPECT_EQ(counts.at("GET /api/v1/users"), 1u);
  EXPECT_EQ(counts.at("GET /api/v1/emojis/*/image"), 1u);
  EXPECT_EQ(counts.at("GET /api/v1/users/*/avatar"), 1u);
  EXPECT_EQ(counts.at("POST /api/v1/auth/login"), 2u);
  // Over HTTP for an administrator only; the answer counts itself.
  const Answer listed = call(server, "GET", "/test/requests", me.token);
  ASSERT_EQ(listed.status, 200);
  const auto over_http = nlohmann::json::parse(listed.body, nullptr, false);
  // value() gives 0 for a route that is not listed, so a request that went uncounted shows up as a
  // failed comparison.
  EXPECT_EQ(over_http.value("GET /api/v1/soundboard", 0), 1);
  EXPECT_EQ(over_http.value("GET /test/requests", 0), 1);
  EXPECT_EQ(call(server, "GET", "/test/requests", extra.token).status, 403);
}

TEST_F(SeededLoad, AStormABigMessageAndAHugeAvatarReachTheClient) {
  Options o = small();
  o.avatar_bomb = true;
  // A short interval keeps the wait for the first announcement brief.
  o.avatar_bomb_interval = 100ms;
  TestServer server(o);
  // A copy from before the storms: the checks below build the expected names from its role names,
  // while server.world() is asked again for the renamed ones.
  const World world = server.world();
  const auto me = sign_in(server);
  session::Socket socket = open_socket(server, me.token);

  // The first avatar announcement, on its timer.
  EXPECT_TRUE(next_event<models::UserAvatarUpdated>(
      socket, [&](const auto& e) { return e.user_id == world.test_user_id; }));
  const auto own = run(api::Api{server.address(), me.token}.get_user_avatar(world.test_user_id));
  ASSERT_TRUE(own && *own);
  const std::string& png = **own;
  // A PNG starts with 8 bytes of signature and 4 of chunk length, then "IHDR" at 12, the width at
  // 16 and the height at 20. All the reads below stay within these 24 bytes.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Joins four bytes, the highest first. Each goes through uint8_t, because a signed char of 0x80
  // or more would fill the upper bits with ones. 8000 is stored as 00 00 1F 40: 0x1F shifted by 8
  // is 7936, and 0x40 adds 64.
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 8000u);
  EXPECT_EQ(be32(20), 8000u);
  EXPECT_LT(png.size(), 64u * 1024) << "the picture is large, its file small";
  const auto others = run(api::Api{server.address(), me.token}.get_user_avatar(world.users[1].id));
  ASSERT_TRUE(others && *others);
  EXPECT_LT((*others)->size(), png.size()) << "only the test account's avatar is the bomb";

  // Seven pushes over five roles: the last renames the first role.
  ASSERT_EQ(call(server, "POST", "/test/role-storm?count=7", me.token).status, 200);
  std::vector<models::RoleUpdated> pushed;
  while (pushed.size() < 7) {
    auto next = next_event<models::RoleUpdated>(socket);
    ASSERT_TRUE(next) << pushed.size() << " role pushes arrived";
    pushed.push_back(*next);
  }
  // The order is not simply that of the list: the first push goes to the second role and the last
  // to the first one. Each name carries the number of its push.
  EXPECT_EQ(pushed.back().id, world.roles.front().id);
  EXPECT_EQ(pushed.back().name, "Admin #7");
  EXPECT_EQ(pushed.front().name, world.roles[1].name + " #1");
  EXPECT_EQ(server.world().roles.front().name, "Admin #7") << "the server keeps what it pushed";
  server.role_storm(5);
  EXPECT_EQ(server.world().roles.front().name, "Admin #5") << "a later storm replaces the mark";

  // A message of 3 MiB, pushed and stored.
  const Answer bomb = call(server, "POST", "/test/message-bomb?bytes=3145728", me.token);
  ASSERT_EQ(bomb.status, 200) << bomb.body;
  // The size filter passes over ordinary messages. This wait also reads past the five role pushes
  // of the storm just before, so they are not counted among the forty below.
  auto big = next_event<models::NewMessage>(socket, [](const auto& m) { return m.content.size() > 1000; });
  ASSERT_TRUE(big);
  // 3145728 bytes are 3 times 1048576, and 3u << 20 is the same number.
  EXPECT_EQ(big->content.size(), 3u << 20);
  EXPECT_NE(bomb.body.find(big->id), std::string::npos);

  // A longer storm renames the roles the test account holds all along, not only at its end.
  server.role_storm(40);
  std::vector<models::RoleUpdated> storm;
  while (storm.size() < 40) {
    auto next = next_event<models::RoleUpdated>(socket);
    ASSERT_TRUE(next) << storm.size() << " role pushes arrived";
    storm.push_back(*next);
  }
  // Taken from the earlier copy, which is enough here: a storm changes the names of roles, not who
  // holds them.
  const auto& mine = world.user(world.test_user_id)->role_ids;
  const auto held = [&](const models::RoleUpdated& r) { return std::ranges::find(mine, r.id) != mine.end(); };
  EXPECT_TRUE(std::any_of(storm.begin(), storm.begin() + 20, held)) << "in the storm's first half";
  EXPECT_EQ(storm.back().name, "Admin #40");

  // A message of emoji with combining marks.
  const Answer emoji = call(server, "POST", "/test/emoji-bomb?count=1000", me.token);
  ASSERT_EQ(emoji.status, 200) << emoji.body;
  auto marked = next_event<models::NewMessage>(
      socket, [](const auto& m) { return m.content.starts_with("emoji storm: "); });
  ASSERT_TRUE(marked);
  // The marks U+0301, U+0308 and U+0332 are two bytes each in UTF-8 and all begin with CC, while
  // the emoji F0 9F 98 80 contains no such byte. Counting CC therefore counts marks: three for
  // each of 1000 emoji.
  EXPECT_EQ(std::ranges::count(marked->content, '\xCC'), 3 * 1000) << "three marks each";
  EXPECT_NE(marked->content.find("\U0001F600\u0301\u0308\u0332"), std::string::npos);

  // A count that is missing, not a number, zero or too large gets status 400. 67108865 is one byte
  // more than 64 MiB.
  for (const char* refused :
       {"/test/role-storm", "/test/role-storm?count=x", "/test/role-storm?count=1000001",
        "/test/message-bomb?bytes=0", "/test/message-bomb?bytes=67108865", "/test/emoji-bomb?count=0",
        "/test/presence-churn?rate=100001"})
    EXPECT_EQ(call(server, "POST", refused, me.token).status, 400) << refused;
  const auto member = sign_in(server, "brook");  // a moderator, no administrator
  // The count is a valid one, so the 403 comes from who is asking and not from the argument.
  EXPECT_EQ(call(server, "POST", "/test/role-storm?count=1", member.token).status, 403);
}

// Presence churn: members other than the test account come and go at the
// rate asked, each event telling what the server now holds.
TEST_F(SeededLoad, PresenceChurnsAtTheRateAsked) {
  Options o = small();
  o.seed.extra_members = 200;
  // All the extra members start online, so there are plenty who can go offline.
  o.seed.extra_online = 200;
  TestServer server(o);
  const auto me = sign_in(server);
  session::Socket socket = open_socket(server, me.token);
  ASSERT_EQ(call(server, "POST", "/test/presence-churn?rate=200", me.token).status, 200);
  // A set, because the same member may go offline more than once: the loop goes on until 20
  // different members have done so.
  std::set<std::string> moved;
  while (moved.size() < 20) {
    auto offline = next_event<models::UserOffline>(socket);
    ASSERT_TRUE(offline) << moved.size() << " members went offline";
    EXPECT_NE(offline->user_id, server.world().test_user_id);
    moved.insert(offline->user_id);
  }
  // A rate of 0 ends the churn before the world is copied, and the names are then looked up in
  // that one copy.
  server.set_presence_churn(0);
  const World world = server.world();
  for (const auto& id : moved) EXPECT_TRUE(world.user(id)->username.starts_with("member-")) << id;
}

}  // namespace
}  // namespace kestrune::testing::test_server
