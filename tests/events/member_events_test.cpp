// Member and presence events of the open server.

#include <fmt/format.h>

#include "events/chat_events.hpp"
#include "events_fixture.hpp"

namespace kestrune::testing {
namespace {

// The store begins with two rows: "u1", offline but with a status text, a voice channel and a
// tagline, and "me", the signed-in user. With these fields filled, a test can tell a handler that
// clears one from a handler that leaves it alone.
class MemberTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    auto ann = member("u1", "ann");
    ann.online = false;
    ann.status = "away";
    ann.status_text = "brb";
    ann.voice_channel_id = "v1";
    ann.tagline = "hello";
    add_members({ann, member("me", "myself")});
  }
  // The id must be in the list, because the result of the search is dereferenced as it is. The
  // reference points into the current list, so call this again after a push instead of keeping it.
  [[nodiscard]] const models::OnlineUser& row(const std::string& id) const {
    return *std::ranges::find(s->members.online_users.peek(), id, &models::OnlineUser::id);
  }
};

TEST_F(MemberTest, OnlineKeepsTheNameAndAddsUnknownUsers) {
  // The pushed name differs from the stored one to show which of them wins. The row keeps "ann"
  // but takes the role and the mobile mark from the event, and the old "brb" goes as "away"
  // becomes "online".
  push("user_online", {{"user_id", "u1"}, {"username", "other-name"}, {"role", "admin"}, {"mobile", true}},
       "a");
  const auto& ann = row("u1");
  EXPECT_TRUE(ann.online);
  EXPECT_EQ(ann.status, "online");
  EXPECT_FALSE(ann.status_text);
  EXPECT_EQ(ann.username, "ann");
  EXPECT_EQ(ann.role, "admin");
  EXPECT_TRUE(ann.mobile);

  push("user_online", {{"user_id", "u9"}, {"username", "zed"}, {"role", "member"}}, "a");
  // An unknown user is added at the end of the list. The payload has no mobile field, which counts
  // as false.
  EXPECT_EQ(s->members.online_users.peek().back(),
            models::OnlineUser::announced("u9", "zed", "member", false));
}

TEST_F(MemberTest, OfflineClearsVoiceUnlessKeptAndEveryTypingMark) {
  // User u1 types alone in c1 and together with u2 in c2. Going offline removes u1 from both, and
  // c1, now without anyone, loses its entry instead of keeping an empty one.
  s->chat.typing_users.set({{"c1", {{"u1", 1}}}, {"c2", {{"u1", 1}, {"u2", 1}}}});
  push("user_offline", {{"user_id", "u1"}, {"keep_voice", true}}, "a");
  EXPECT_EQ(row("u1").voice_channel_id, "v1");
  EXPECT_EQ(s->chat.typing_users.peek(), (events::TypingMap{{"c2", {{"u2", 1}}}}));
  // The same event without keep_voice now clears the channel that the first one left in place.
  push("user_offline", {{"user_id", "u1"}}, "a");
  EXPECT_FALSE(row("u1").online);
  EXPECT_FALSE(row("u1").voice_channel_id);
}

TEST_F(MemberTest, OwnVisiblePresenceEndsHandChosenInvisibility) {
  struct Case {
    std::string user, status;
    bool cleared;
  };
  // Only the last case clears the choice. The user's own "invisible" agrees with it, and the
  // "away" of u1 says nothing about the user.
  for (const auto& c :
       std::vector<Case>{{"me", "invisible", false}, {"u1", "away", false}, {"me", "away", true}}) {
    SCOPED_TRACE(c.user + " " + c.status);
    // Set again for each case, so that no case depends on what the one before it left.
    s->presence.manual_status.set("invisible");
    push("user_presence_updated", {{"user_id", c.user}, {"status", c.status}}, "a");
    EXPECT_EQ(!s->presence.manual_status.peek(), c.cleared);
    EXPECT_EQ(row(c.user).status, c.status);
  }
}

TEST_F(MemberTest, SingleFieldChanges) {
  push("user_status_text_updated", {{"user_id", "u1"}}, "a");
  EXPECT_FALSE(row("u1").status_text);
  // The event has a bio but no tagline, so the stored "hello" is cleared: a field that is left out
  // does not keep its old value.
  push("profile_updated", {{"user_id", "u1"}, {"bio", "b"}}, "a");
  EXPECT_FALSE(row("u1").tagline);
  EXPECT_EQ(row("u1").bio, "b");
  push("id_name_updated", {{"user_id", "u1"}, {"id_name", "ann#1"}}, "a");
  EXPECT_EQ(row("u1").id_name, "ann#1");
  push("dm_key_updated", {{"user_id", "u1"}, {"public_key", "k"}}, "a");
  EXPECT_EQ(row("u1").dm_public_key, "k");
  push("user_device_updated", {{"user_id", "u1"}, {"mobile", true}}, "a");
  EXPECT_TRUE(row("u1").mobile);

  // This is a copy, so it still holds the old rows after the push. A key for the unknown u9 must
  // not add a row, unlike user_online.
  const auto before = s->members.online_users.peek();
  push("dm_key_updated", {{"user_id", "u9"}, {"public_key", "k"}}, "a");
  EXPECT_EQ(s->members.online_users.peek(), before);
}

// A server of real size: an event about one member finds the member through
// the list's index and changes its row alone; no handler and none of the
// list's followers (the names, the voice members) walks the list.
TEST_F(MemberTest, EventsAboutOneMemberOfALargeServerWalkNoList) {
  constexpr int kMembers = 20000;
  std::vector<models::OnlineUser> all;
  all.reserve(kMembers);
  for (int i = 0; i < kMembers; ++i)
    all.push_back(member(fmt::format("m{:05}", i), fmt::format("name-{}", i)));
  add_members(std::move(all));
  (void)s->members.member("m00000");  // the new list's index
  // Let the followers of the new list finish first, so that their work on 20000 rows falls before
  // the count starts.
  settle();
  const auto walked = state::walks::rows();
  // m12345 goes offline and comes back, and m15000 joins voice, is muted and leaves. The last
  // event names a user without a row, so a failed lookup must not walk the list either.
  const std::vector<std::pair<std::string, Json>> pushes = {
      {"user_presence_updated", {{"user_id", "m19999"}, {"status", "busy"}}},
      {"user_status_text_updated", {{"user_id", "m19999"}, {"text", "lunch"}}},
      {"user_offline", {{"user_id", "m12345"}}},
      {"user_online", {{"user_id", "m12345"}, {"username", "name-12345"}, {"role", "member"}}},
      {"user_device_updated", {{"user_id", "m00007"}, {"mobile", true}}},
      {"user_joined_voice", {{"user_id", "m15000"}, {"channel_id", "v1"}}},
      {"voice_state_updated", {{"user_id", "m15000"}, {"muted", true}, {"deafened", false}}},
      {"user_left_voice", {{"user_id", "m15000"}}},
      {"user_roles_updated", {{"user_id", "m10000"}, {"role_ids", {"r1"}}}},
      {"user_avatar_updated", {{"user_id", "m10001"}}},
      {"user_presence_updated", {{"user_id", "nobody"}, {"status", "away"}}},
  };
  for (const auto& [tag, payload] : pushes) push(tag, payload, "a");
  // Compared before the row() calls below, which search the list from its front.
  EXPECT_EQ(state::walks::rows() - walked, 0u) << "rows walked";
  EXPECT_EQ(row("m19999").status, "busy");
  EXPECT_EQ(row("m19999").status_text, "lunch");
  EXPECT_TRUE(row("m12345").online);
  EXPECT_TRUE(row("m00007").mobile);
  EXPECT_TRUE(row("m15000").muted);
  EXPECT_FALSE(row("m15000").voice_channel_id);
  EXPECT_EQ(row("m10000").role_ids, std::vector<std::string>{"r1"});
  EXPECT_TRUE(row("m10001").has_avatar);
  // Exactly 20000 rows: the event about "nobody" has added none.
  EXPECT_EQ(s->members.online_users.peek().size(), std::size_t{kMembers});
}

TEST_F(MemberTest, VoiceLinkLossStopsTheSpeakingMark) {
  // The speaking set is keyed by user id alone: u9 has no row in the member list, yet its mark is
  // removed once the link is lost.
  s->voice.speaking_users.set({"u1", "u9"});
  push("voice_link_updated", {{"user_id", "u1"}, {"channel_id", "v1"}, {"lost", false}}, "a");
  EXPECT_EQ(s->voice.speaking_users.peek().size(), 2u);
  push("voice_link_updated", {{"user_id", "u9"}, {"channel_id", "v1"}, {"lost", true}}, "a");
  EXPECT_EQ(s->voice.speaking_users.peek(), std::set<std::string>{"u1"});
}

TEST_F(MemberTest, AvatarVersionRisesEvenForUnknownUsers) {
  push("user_avatar_updated", {{"user_id", "u9"}}, "a");
  push("user_avatar_updated", {{"user_id", "u1"}}, "a");
  push("user_avatar_updated", {{"user_id", "u1"}}, "a");
  // The version counts the events: two for u1 and one for u9, who has no row.
  EXPECT_EQ(s->members.user_avatar_versions.peek(),
            (std::map<std::string, std::uint64_t>{{"u1", 2}, {"u9", 1}}));
  EXPECT_TRUE(row("u1").has_avatar);
}

TEST_F(MemberTest, OwnNewNameFollowsIntoTheSavedSignIn) {
  // A copy of the saved entries from before the renames. The rename of u1 must leave them all
  // equal to it, and the user's own rename may change only the first entry, that of server "a".
  const auto servers = s->server.servers.peek();
  push("username_updated", {{"user_id", "u1"}, {"username", "anna"}}, "a");
  EXPECT_EQ(row("u1").username, "anna");
  EXPECT_EQ(s->server.servers.peek(), servers);
  push("username_updated", {{"user_id", "me"}, {"username", "newme"}}, "a");
  EXPECT_EQ(s->server.servers.peek()[0].auth->username, "newme");
  EXPECT_EQ(s->server.servers.peek()[1], servers[1]);
}

// The own status text set on another device is the one shown here, and the
// own row shows it too; another member's text is only their row's.
TEST_F(MemberTest, TheOwnStatusTextFollowsTheServersRecord) {
  s->presence.status_text.set("from A");
  push("user_status_text_updated", {{"user_id", "u1"}, {"text", "theirs"}}, "a");
  EXPECT_EQ(s->presence.status_text.peek(), "from A");
  push("user_status_text_updated", {{"user_id", "me"}, {"text", "from C"}}, "a");
  EXPECT_EQ(s->presence.status_text.peek(), "from C");
  EXPECT_EQ(row("me").status_text, "from C");
  // A null text clears the user's own status text to no value, not to an empty string.
  push("user_status_text_updated", {{"user_id", "me"}, {"text", nullptr}}, "a");
  EXPECT_EQ(s->presence.status_text.peek(), std::nullopt);
}

TEST_F(MemberTest, BansAndDeletions) {
  push("user_banned", {{"user_id", "u1"}}, "a");
  EXPECT_TRUE(row("u1").banned);
  EXPECT_FALSE(row("u1").voice_channel_id);
  // Lifting the ban clears the mark only; it does not bring the member online or back into voice.
  push("user_unbanned", {{"user_id", "u1"}}, "a");
  EXPECT_FALSE(row("u1").banned);
  EXPECT_FALSE(row("u1").online);
  push("user_deleted", {{"user_id", "u1"}}, "a");
  EXPECT_EQ(s->members.online_users.peek().size(), 1u);

  const auto members = s->members.online_users.peek();
  // A ban of the user takes another path than a ban of u1: it shows a notice and drops the sign-in
  // of server "a" alone, and the member list stays as it was, without a ban mark on the own row.
  push("user_banned", {{"user_id", "me"}}, "a");
  EXPECT_EQ(s->desktop.notice.peek(), "You have been banned from this server.");
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
  EXPECT_TRUE(s->server.servers.peek()[1].auth);
  EXPECT_EQ(s->members.online_users.peek(), members);
}

TEST_F(MemberTest, OwnDeletionSignsOut) {
  // The user's own deletion ends the sign-in as a ban does, with a notice of its own.
  push("user_deleted", {{"user_id", "me"}}, "a");
  EXPECT_EQ(s->desktop.notice.peek(), "Your account was deleted from this server.");
  EXPECT_FALSE(s->server.servers.peek()[0].auth);
}

}  // namespace
}  // namespace kestrune::testing
