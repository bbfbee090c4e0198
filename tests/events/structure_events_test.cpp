// Structure events of the open server: lists kept in order, flashes timed,
// the user's call following its channel.

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "events_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// Custom emoji stand in reactions as a token that ends with their id, so this id is used both in
// the token and in the event that deletes the emoji.
const std::string kEmojiId = "0123abcd-0000-4000-8000-00000000beef";

Json channel_json(const std::string& id, std::int64_t position, const std::string& kind = "text") {
  return {{"id", id}, {"name", "n-" + id}, {"kind", kind}, {"position", position}, {"created_at", ""}};
}

class StructureTest : public EventsTest {
 protected:
  // The ids in the order of the stored list, so that one comparison checks both which channels are
  // there and how they are sorted.
  [[nodiscard]] std::vector<std::string> channel_ids() const {
    std::vector<std::string> ids;
    for (const auto& c : s->chat.channels.peek()) ids.push_back(c.id);
    return ids;
  }
};

TEST_F(StructureTest, ChannelsStaySortedByPositionStably) {
  // c1 and c2 share position 1 and keep the order in which they arrived, while c0 at position 0
  // goes before them although it came last.
  push("channel_created", channel_json("c1", 1), "a");
  push("channel_created", channel_json("c2", 1), "a");
  push("channel_created", channel_json("c0", 0), "a");
  EXPECT_EQ(channel_ids(), (std::vector<std::string>{"c0", "c1", "c2"}));
  push("channel_created", channel_json("c0", 5), "a");  // known id: replaced and moved
  EXPECT_EQ(channel_ids(), (std::vector<std::string>{"c1", "c2", "c0"}));
  // An update for an unknown id adds nothing; only a created event can add a channel.
  push("channel_updated", channel_json("zz", 0), "a");
  EXPECT_EQ(channel_ids().size(), 3u);
  push("channel_deleted", {{"id", "c1"}}, "a");
  EXPECT_EQ(channel_ids(), (std::vector<std::string>{"c2", "c0"}));
}

// Events that arrive together are applied in their order, each list sorted
// once when the burst ends: in between it is only looked up by id.
TEST_F(StructureTest, ABurstAppliesItsEventsInOrderAndSortsEachListOnceAtItsEnd) {
  std::vector<std::string> category_ids;
  std::vector<std::string> emoji_names;
  {
    events::Burst burst("a", s, engines());
    // c1 is created at position 2 and moved to 5, and c2 is created and deleted again, all before
    // the burst ends. Handling the events in another order would give a different list.
    for (const auto& [tag, payload] : std::vector<std::pair<std::string, Json>>{
             {"channel_created", channel_json("c1", 2)},
             {"channel_created", channel_json("c0", 1)},
             {"channel_updated", channel_json("c1", 5)},
             {"channel_created", channel_json("c2", 3)},
             {"channel_deleted", {{"id", "c2"}}},
             {"category_created", {{"id", "k1"}, {"name", "K"}, {"position", 5}, {"created_at", ""}}},
             {"category_created", {{"id", "k0"}, {"name", "K"}, {"position", 4}, {"created_at", ""}}},
             {"emoji_created", {{"id", "e1"}, {"name", "zeta"}, {"created_at", ""}}},
             {"emoji_created", {{"id", "e2"}, {"name", "Alpha"}, {"created_at", ""}}},
         })
      burst.route(frame(tag, payload));
    // c1 still stands first although its position is already 5 and that of c0 is 1. The update and
    // the deletion are done by now, and only the sorting is left.
    EXPECT_EQ(channel_ids(), (std::vector<std::string>{"c1", "c0"})) << "sorted before the burst's end";
    for (const auto& k : s->chat.categories.peek()) category_ids.push_back(k.id);
    EXPECT_EQ(category_ids, (std::vector<std::string>{"k1", "k0"}));
  }
  // With the burst closed, c0 at 1 comes before c1 at 5.
  EXPECT_EQ(channel_ids(), (std::vector<std::string>{"c0", "c1"}));
  EXPECT_EQ(s->chat.channels.peek()[1].position, 5);
  category_ids.clear();
  for (const auto& k : s->chat.categories.peek()) category_ids.push_back(k.id);
  EXPECT_EQ(category_ids, (std::vector<std::string>{"k0", "k1"}));
  for (const auto& e : s->chat.custom_emojis.peek()) emoji_names.push_back(e.name);
  EXPECT_EQ(emoji_names, (std::vector<std::string>{"Alpha", "zeta"}));
}

// Updates in a burst find their records by an index of the burst: one made
// before records came and went must never update the wrong one or miss one.
TEST_F(StructureTest, UpdatesInABurstFindTheirRecordsAsRecordsComeAndGo) {
  // Start from an empty list, so that the result holds only what this burst leaves.
  s->chat.channels.set({});
  {
    events::Burst burst("a", s, engines());
    const auto renamed = [](const char* id, int position, const char* name) {
      Json c = channel_json(id, position);
      c["name"] = name;
      return c;
    };
    // The index first has c1, c2 and c3 at 0, 1 and 2. Deleting c1 moves c3 to 1, so its old place
    // would lie past the end of the list. c4 arrives after the index was made and must still be
    // found, and "gone" must not be added.
    for (const auto& [tag, payload] : std::vector<std::pair<std::string, Json>>{
             {"channel_created", channel_json("c1", 1)},
             {"channel_created", channel_json("c2", 2)},
             {"channel_created", channel_json("c3", 3)},
             {"channel_updated", renamed("c2", 2, "two")},  // the index is made here
             {"channel_deleted", {{"id", "c1"}}},           // and every position after it moves
             {"channel_updated", renamed("c3", 3, "three")},
             {"channel_created", channel_json("c4", 4)},
             {"channel_updated", renamed("c4", 4, "four")},
             {"channel_updated", renamed("gone", 9, "never")},
         })
      burst.route(frame(tag, payload));
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : s->chat.channels.peek()) got.emplace_back(c.id, c.name);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"c2", "two"}, {"c3", "three"}, {"c4", "four"}}));
}

TEST_F(StructureTest, DeletingTheUsersVoiceChannelEndsTheCallOnlyOnTheVoiceServer) {
  s->chat.channels.set({});
  push("channel_created", channel_json("v1", 0, "voice"), "a");
  // The call is on server "b", in a channel that happens to have the same id. The deletion on "a"
  // must not end it, so an id alone does not identify the channel of the call.
  join_voice_here("b", "v1");
  push("channel_deleted", {{"id", "v1"}}, "a");
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");

  // The channel was deleted just above, so it is created again before the call moves to this
  // server.
  push("channel_created", channel_json("v1", 0, "voice"), "a");
  join_voice_here("a", "v1");
  Json renamed = channel_json("v1", 0, "voice");
  renamed["name"] = "Lounge";
  push("channel_updated", renamed, "a");
  // The name shown for the call is kept apart from the channel list and has to follow the rename
  // too.
  EXPECT_EQ(s->voice.voice_channel_name.peek(), "Lounge");
  push("channel_deleted", {{"id", "v1"}}, "a");
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_TRUE(s->chat.channels.peek().empty());
}

TEST_F(StructureTest, DeletingTheOpenChannelLeavesNoneOpen) {
  s->chat.active_channel.set("c1");
  push("channel_deleted", {{"id", "c1"}}, "a");
  EXPECT_FALSE(s->chat.active_channel.peek());
}

// Emoji pushed onto a long list take the places a stable sort by folded name
// gives them, after the names equal to theirs; a list that came out of order
// is sorted whole.
TEST_F(StructureTest, EmojiAddedToALongListTakeThePlacesASortGivesThem) {
  // The expected order: a stable sort by the lowercase name, done over the whole list at once.
  const auto folded_order = [](std::vector<models::CustomEmoji> list) {
    std::ranges::stable_sort(list, {}, [](const auto& e) { return base::unicode::lower(e.name); });
    return list;
  };
  const auto ids = [](const std::vector<models::CustomEmoji>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
  };
  // The reversed list is out of order before the first push, so finding a place in it by its
  // neighbours would not give the right result.
  for (const bool in_order : {true, false}) {
    std::vector<models::CustomEmoji> list;
    for (int i = 0; i < 500; ++i)
      list.push_back({fmt::format("e{}", i), fmt::format("n{:03}", i), false, {}, ""});
    if (!in_order) std::ranges::reverse(list);
    s->chat.custom_emojis.set(list);
    // "N250" folds to the name of e250 and goes right after it, and x5 with "n250" goes after x1.
    // "a" becomes the first, "zzz" the last, and "n100x" falls between n100 and n101.
    const std::pair<const char*, const char*> added[] = {
        {"x1", "N250"}, {"x2", "a"}, {"x3", "zzz"}, {"x4", "n100x"}, {"x5", "n250"}};
    for (auto [id, name] : added) {
      push("emoji_created", {{"id", id}, {"name", name}, {"created_at", ""}}, "a");
      // The same emoji are added at the end in the order of their arrival, so the stable sort puts
      // equal names in that order as well.
      list.push_back({id, name, false, {}, ""});
    }
    EXPECT_EQ(ids(s->chat.custom_emojis.peek()), ids(folded_order(list)))
        << (in_order ? "in order" : "reversed");
  }
}

TEST_F(StructureTest, EmojiSortIgnoresCaseAndDeletionDropsItsReactions) {
  for (auto [id, name] : {std::pair{"e1", "alpha"}, {"e2", "Beta"}, {"e3", "Zeta"}})
    push("emoji_created", {{"id", id}, {"name", name}, {"created_at", ""}}, "a");
  // A created event for a known emoji id changes nothing: e1 stays "alpha". A channel is
  // different, as a created event for a known id replaces it.
  push("emoji_created", {{"id", "e1"}, {"name", "aaa"}, {"created_at", ""}}, "a");
  std::vector<std::string> names;
  for (const auto& e : s->chat.custom_emojis.peek()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Zeta"}));

  const std::string token = "<:party:" + kEmojiId + ">";
  // Differs from the deleted emoji in its id, so its reaction must stay.
  const std::string other = "<:other:1111abcd-0000-4000-8000-00000000beef>";
  models::Message m;
  m.id = "m1";
  m.reactions = {{token, {"u1"}}, {"👍", {"u1"}}, {other, {"u2"}}};
  // Two messages with the same reactions show that the deletion goes through all messages and does
  // not stop at the first match.
  s->chat.messages.set({m, m});
  push("emoji_deleted", {{"id", kEmojiId}}, "a");
  // The remaining reactions keep their order and their users.
  for (const auto& msg : s->chat.messages.peek())
    EXPECT_EQ(msg.reactions, (std::vector<models::Reaction>{{"👍", {"u1"}}, {other, {"u2"}}}));
}

TEST_F(StructureTest, SoundboardFlashesEndWithTheirOwnPlay) {
  // The user is in channel v1 of this server, so a clip played in "v1" flashes and one played in
  // "other" does not.
  join_voice_here("a", "v1");
  // Each play lasts three seconds. The flash of the clip depends on the channel, but the emoji
  // beside the player is set for plays in both channels.
  auto played = [&](const std::string& clip, const std::string& emoji, const std::string& channel) {
    push("soundboard_played",
         {{"clip",
           {{"id", clip},
            {"name", clip},
            {"emoji", emoji},
            {"file_path", ""},
            {"uploaded_by", ""},
            {"created_at", ""}}},
          {"channel_id", channel},
          {"played_by", "Ann"},
          {"played_by_id", "u1"},
          {"duration_ms", 3000}},
         "a");
  };
  played("k1", "🔔", "v1");
  EXPECT_EQ(s->voice.flashed_clip.peek(), "k1");
  clock_->advance(1s);
  played("k2", "🎺", "other");
  EXPECT_FALSE(s->voice.flashed_clip.peek());  // the first flash ended; another channel flashes nothing
  // The second play replaces the emoji of u1 and starts its time again: it now runs from second 1
  // to second 4.
  EXPECT_EQ(s->voice.soundboard_flash.peek().at("u1").emoji, "🎺");
  // The end of the first play, at 3 s, has passed by now. It must not take away the mark that
  // belongs to the second play.
  clock_->advance(2500ms);  // 3.5 s after the first play
  EXPECT_TRUE(s->voice.soundboard_flash.peek().contains("u1"));
  // 4.1 s after the start, so the second play has ended too.
  clock_->advance(600ms);
  EXPECT_TRUE(s->voice.soundboard_flash.peek().empty());

  // This event has neither the player's id nor a duration. The clip still flashes, but with no id
  // there is no user to mark.
  push("soundboard_played",
       {{"clip",
         {{"id", "k3"},
          {"name", "k3"},
          {"emoji", "x"},
          {"file_path", ""},
          {"uploaded_by", ""},
          {"created_at", ""}}},
        {"channel_id", "v1"},
        {"played_by", "Ann"}},
       "a");
  EXPECT_TRUE(s->voice.soundboard_flash.peek().empty());
  EXPECT_EQ(s->voice.flashed_clip.peek(), "k3");
}

TEST_F(StructureTest, RolesAndMembersRoleIds) {
  add_members({member("u1", "ann"), member("u2", "bob")});
  // The roles are written into the rows directly, since the role events below only change rows
  // that already hold ids.
  s->members.online_users.write()->at(0).role_ids = {"r1", "r2"};
  s->members.online_users.write()->at(1).role_ids = {"r2"};
  // r2 at position 2 is created before r1 at position 1, so the check that r1 comes first shows
  // the sorting and not the order of arrival.
  push("role_created",
       {{"id", "r2"}, {"name", "B"}, {"color", "#fff"}, {"position", 2}, {"permissions", Json::array()}},
       "a");
  push("role_created",
       {{"id", "r1"}, {"name", "A"}, {"color", "#fff"}, {"position", 1}, {"permissions", Json::array()}},
       "a");
  ASSERT_EQ(s->members.roles.peek().size(), 2u);
  EXPECT_EQ(s->members.roles.peek()[0].id, "r1");
  push("role_deleted", {{"id", "r2"}}, "a");
  // Deleting r2 takes its id out of each row that held it, which leaves u1 with r1 and u2 with
  // none.
  EXPECT_EQ(s->members.online_users.peek()[0].role_ids, std::vector<std::string>{"r1"});
  EXPECT_TRUE(s->members.online_users.peek()[1].role_ids.empty());
  push("user_roles_updated", {{"user_id", "u2"}, {"role_ids", {"r1"}}}, "a");
  // The event carries the whole new list of the member's roles, not a change to the old one.
  EXPECT_EQ(s->members.online_users.peek()[1].role_ids, std::vector<std::string>{"r1"});
}

// A storm over a large role list, burst after burst: each update finds its
// role through the roles' own index, and the list is sorted, once, only in
// the burst that moved a role.
TEST_F(StructureTest, AStormOverALargeRoleListWalksItOnlyWhenAPositionChanges) {
  constexpr int kRoles = 20000;
  constexpr int kBursts = 20, kPerBurst = 256;
  std::vector<models::Role> roles;
  roles.reserve(kRoles);
  for (int i = 0; i < kRoles; ++i)
    roles.push_back(models::Role{fmt::format("r{:05}", i), "R", "#fff", i, {}});
  s->members.roles.set(std::move(roles));
  const auto updated = [](int i, std::int64_t position, const std::string& name) {
    return frame("role_updated", {{"id", fmt::format("r{:05}", i)},
                                  {"name", name},
                                  {"color", "#fff"},
                                  {"position", position},
                                  {"permissions", Json::array()}});
  };
  // The new list's order is looked at once.
  push(updated(0, 0, "first"));
  // Taken after the first push, so that the one look at the new list is not part of the count.
  const auto walked = state::walks::rows();
  for (int b = 0; b < kBursts; ++b) {
    events::Burst burst("a", s, engines());
    for (int k = 0; k < kPerBurst; ++k) {
      // Steps of 7 spread the updates over the list. 20000 has no factor 7, so the 20 times 256
      // updates, 5120 in all, hit 5120 different roles. Each role is sent with the position it
      // already has, and only its name changes.
      const int i = (b * kPerBurst + k) * 7 % kRoles;
      burst.route(updated(i, i, fmt::format("n{}", b)));
    }
  }
  // Let the followers of the role list run before counting, so that any walk of theirs is counted
  // too.
  settle();
  EXPECT_EQ(state::walks::rows() - walked, 0u) << "rows walked";
  // Role 7 is the second update of the first burst (b is 0, k is 1) and is not hit again, so it
  // keeps the name "n0".
  EXPECT_EQ(s->members.role("r00007")->name, "n0");
  EXPECT_EQ(s->members.roles.peek()[7].name, "n0");

  {
    // Role 10 goes to position 20001, behind all others, and role 11 takes position 10. After the
    // sort role 11 stands at index 10, the place that role 10 had.
    events::Burst burst("a", s, engines());
    burst.route(updated(10, kRoles + 1, "last"));
    burst.route(updated(11, 10, "level with r00010"));
  }
  const auto& now = s->members.roles.peek();
  EXPECT_EQ(now.back().id, "r00010");
  EXPECT_EQ(now[10].id, "r00011");
  EXPECT_TRUE(std::ranges::is_sorted(now, {}, &models::Role::position));
  EXPECT_EQ(s->members.role("r00010")->name, "last") << "found after the sort";
  // The limit is 100000 rows for a list of 20000. A sort and a new index for each of the two
  // updates would cost more walks than one of each at the end of the burst.
  EXPECT_LT(state::walks::rows() - walked, 5u * kRoles) << "sorted once, the index made again";
}

TEST_F(StructureTest, ServerUpdateRaisesTheAvatarVersionEveryTime) {
  // The user's call is on this server, so the name shown for the call has to change along with the
  // server's own.
  join_voice_here("a", "v1");
  push("server_updated", {{"name", "Home"}, {"has_avatar", false}}, "a");
  push("server_updated", {{"name", "Home"}, {"has_avatar", false}}, "a");
  EXPECT_EQ(s->server.server_name.peek(), "Home");
  EXPECT_EQ(s->voice.voice_server_name.peek(), "Home");
  // The two events are equal and report no avatar, yet the version reaches 2: it counts the events
  // and not the changes.
  EXPECT_EQ(s->server.server_avatar_versions.peek().at("a"), 2u);
  EXPECT_FALSE(s->server.server_has_avatar.peek().at("a"));
}

TEST_F(StructureTest, ClipsAndStickers) {
  auto clip = [](const std::string& id, const std::string& name) {
    return Json{{"id", id},        {"name", name},      {"emoji", ""},
                {"file_path", ""}, {"uploaded_by", ""}, {"created_at", ""}};
  };
  // Creating k1 a second time must not make a second clip, and the update for the unknown k9 must
  // not add one, so a single clip is left with the name from the last update.
  push("soundboard_created", clip("k1", "one"), "a");
  push("soundboard_created", clip("k1", "again"), "a");
  push("soundboard_updated", clip("k9", "unknown"), "a");
  push("soundboard_updated", clip("k1", "renamed"), "a");
  ASSERT_EQ(s->voice.soundboard_clips.peek().size(), 1u);
  EXPECT_EQ(s->voice.soundboard_clips.peek()[0].name, "renamed");
  push("soundboard_deleted", {{"id", "k1"}}, "a");
  EXPECT_TRUE(s->voice.soundboard_clips.peek().empty());
  // This event carries a list of whole packs, so a pack arrives without a created event of its
  // own.
  push("stickers_updated", {{"packs", {{{"id", "p"}, {"name", "P"}, {"stickers", Json::array()}}}}}, "a");
  EXPECT_EQ(s->chat.sticker_packs.peek().size(), 1u);
}

}  // namespace
}  // namespace kestrune::testing
