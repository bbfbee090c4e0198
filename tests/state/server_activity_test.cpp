/*
 * Builds activity records from small lists of channels and users and checks what each change
 * leaves in them. A snapshot turns the lists into voice channels, their occupants, statuses and
 * members; deletions and departures then take from that record, and occupied() reads it as sorted
 * groups. These tests need only plain values. The last one keeps the records by server address in
 * a state field and creates a UI runtime before it.
 */
#include "state/server_activity.hpp"

#include <gtest/gtest.h>

namespace kestrune::state::server_activity {
namespace {

// Without a name the channel is called by its id. The id is copied and not moved, because the name
// may still need it.
models::Channel channel(std::string id, std::string kind, std::int64_t position, std::string name = {}) {
  models::Channel c;
  c.id = id;
  c.name = name.empty() ? id : name;
  c.kind = std::move(kind);
  c.position = position;
  return c;
}

// The id is copied, as the user name and the avatar check read it afterwards. Only "u1" has an
// avatar.
models::UserEntry user(std::string id, bool online, std::optional<std::string> voice,
                       std::string status = "online") {
  models::UserEntry u;
  u.id = id;
  u.username = "name-" + id;
  u.online = online;
  u.voice_channel_id = std::move(voice);
  u.status = std::move(status);
  u.has_avatar = id == "u1";
  return u;
}

TEST(ServerActivitySnapshot, AdmitsOnlyVoiceChannelOccupantsButKeepsEveryMember) {
  // "v1" is listed twice and the second entry replaces the first. "u2" sits in a text channel and
  // "u4" in one that is not listed, so neither counts as in voice. "u3" is offline yet stays an
  // occupant, but gets no status.
  const auto record =
      snapshot({channel("v1", "voice", 0), channel("t1", "text", 1), channel("v1", "voice", 5, "again")},
               {user("u1", true, "v1", "busy"), user("u2", true, "t1"), user("u3", false, "v1"),
                user("u4", true, "gone")});
  EXPECT_EQ(record.voice_channels, (decltype(record.voice_channels){{"v1", {"again", 5}}}));  // later id wins
  EXPECT_EQ(record.in_voice, (decltype(record.in_voice){{"u1", "v1"}, {"u3", "v1"}}));
  EXPECT_EQ(record.statuses, (decltype(record.statuses){{"u1", "busy"}, {"u2", "online"}, {"u4", "online"}}));
  EXPECT_EQ(record.members.size(), 4u);
  EXPECT_EQ(record.members.at("u1"), std::make_pair(std::string("name-u1"), true));
}

TEST(ServerActivityChanges, DeletingAndLeaving) {
  auto record =
      snapshot({channel("v1", "voice", 0), channel("v2", "voice", 1)},
               {user("a", true, "v1"), user("b", true, "v1"), user("c", true, "v1"), user("d", true, "v2")});
  // Removes the channel and its three occupants, leaving only "d" in "v2". Statuses and members
  // keep all four, since nobody left the server.
  record.channel_deleted("v1");
  EXPECT_EQ(record.in_voice, (decltype(record.in_voice){{"d", "v2"}}));
  EXPECT_EQ(record.statuses.size(), 4u);
  EXPECT_EQ(record.members.size(), 4u);
  EXPECT_FALSE(record.voice_channels.contains("v1"));

  record.left("d", std::string("v1"));  // another channel than the user's: stays
  EXPECT_TRUE(record.in_voice.contains("d"));
  // Without a channel the user is taken out of whichever one they are in.
  record.left("d", std::nullopt);
  EXPECT_TRUE(record.in_voice.empty());
}

TEST(ServerActivityOccupied, OrdersByPositionThenNameAndSkipsEmptyChannels) {
  auto record =
      snapshot({channel("x", "voice", 2, "Zeta"), channel("y", "voice", 1, "Beta"),
                channel("z", "voice", 1, "Alpha"), channel("e", "voice", 0, "Empty")},
               {user("a", true, "x"), user("b", true, "y"), user("c", true, "z"), user("d", false, "z")});
  // "Alpha" and "Beta" share position 1, so the name decides between them, and "Zeta" at 2
  // follows. "Empty" would lead at position 0 but has nobody in it. "Alpha" counts two, because
  // the offline "d" is still an occupant.
  const auto groups = record.occupied();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].first, "Alpha");
  EXPECT_EQ(groups[0].second.size(), 2u);
  EXPECT_EQ(groups[1].first, "Beta");
  EXPECT_EQ(groups[2].first, "Zeta");
  EXPECT_TRUE(ServerActivity{}.occupied().empty());
}

TEST(ServerActivityStore, SnapshotReplacesWholeAndForgetRemoves) {
  // Declared before the field, so it is destroyed after it.
  ui::Runtime rt;
  state::Field<ByServer> activity(ByServer{});
  set_snapshot(activity, "a", {channel("v", "voice", 0)}, {user("u1", true, "v")});
  set_snapshot(activity, "b", {}, {});
  // The second snapshot for "a" replaces the first and does not merge with it: the channel "v" and
  // the member "u1" are both gone.
  set_snapshot(activity, "a", {}, {user("u2", true, std::nullopt)});
  EXPECT_TRUE(activity.peek().at("a").voice_channels.empty());
  EXPECT_FALSE(activity.peek().at("a").members.contains("u1"));
  forget(activity, "a");
  // Forgetting a server without a record changes nothing.
  forget(activity, "missing");
  EXPECT_EQ(activity.peek().size(), 1u);
  EXPECT_TRUE(activity.peek().contains("b"));
}

}  // namespace
}  // namespace kestrune::state::server_activity
