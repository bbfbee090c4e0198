// Voice and stream events of the open server.

#include "events_fixture.hpp"

namespace kestrune::testing {
namespace {

// Pushes server events on connection "a" and checks what they leave in the member rows, the voice
// and stream state and the recorded sounds. SetUp places u1 and the user, "me", together in
// channel v1, then forgets the sounds so far, so the counts in a test come from its own pushes.
// State carries over between the pushes of one test, so their order matters and sound counts are
// running totals.
class VoiceTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    auto ann = member("u1", "ann");
    ann.voice_channel_id = "v1";
    add_members({ann, member("me", "myself")});
    join_voice_here("a", "v1");
    forget_sounds();
  }
  // The id must belong to a listed member, here u1 or me, because the search result is
  // dereferenced unchecked.
  [[nodiscard]] const models::OnlineUser& row(const std::string& id) const {
    return *std::ranges::find(s->members.online_users.peek(), id, &models::OnlineUser::id);
  }
};

TEST_F(VoiceTest, JoinsAndLeavesOfOthersSoundInTheUsersChannel) {
  // Of these three joins only one may sound: u2 enters v1, where the user is, while u1 merely
  // rejoins and u3 enters v2.
  push("user_joined_voice", {{"user_id", "u2"}, {"channel_id", "v1"}}, "a");
  push("user_joined_voice", {{"user_id", "u1"}, {"channel_id", "v1"}, {"rejoin", true}}, "a");
  push("user_joined_voice", {{"user_id", "u3"}, {"channel_id", "v2"}}, "a");
  EXPECT_EQ(sounds("voice_join"), 1);
  push("user_left_voice", {{"user_id", "u1"}}, "a");  // channel taken from the member row
  EXPECT_EQ(sounds("voice_leave"), 1);
  EXPECT_FALSE(row("u1").voice_channel_id);
}

TEST_F(VoiceTest, AnAdminRemovingTheUserEndsTheCall) {
  push("user_left_voice", {{"user_id", "me"}, {"channel_id", "v1"}}, "a");
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_EQ(s->desktop.notice.peek(), "Disconnected from voice by an admin");
  // The user's own removal shows the notice and stays silent, unlike u1 leaving the same channel.
  EXPECT_EQ(sounds("voice_leave"), 0);
}

TEST_F(VoiceTest, MuteStatesAndChannelActivity) {
  push("voice_state_updated", {{"user_id", "u1"}, {"muted", true}, {"deafened", true}}, "a");
  EXPECT_TRUE(row("u1").muted && row("u1").deafened);
  push("voice_channel_activity", {{"channel_id", "v1"}, {"active", true}}, "a");
  EXPECT_EQ(s->voice.voice_active_since.peek().at("v1"), clock_->now());
  push("voice_channel_activity", {{"channel_id", "v1"}, {"active", false}}, "a");
  // Going inactive erases the channel's entry, so a channel that is present is an active one.
  EXPECT_TRUE(s->voice.voice_active_since.peek().empty());
}

TEST_F(VoiceTest, StreamsGoLiveAndEnd) {
  push("new_producer",
       {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "video"}, {"title", "T"}},
       "a");
  // The user's own video is mapped like any other but makes no sound, so two new videos give a
  // count of 1.
  push("new_producer", {{"producer_id", "p2"}, {"peer_id", "me"}, {"channel_id", "v1"}, {"kind", "video"}},
       "a");
  EXPECT_EQ(sounds("user_went_live"), 1);
  EXPECT_EQ(s->streams.video_producers.peek(),
            (std::map<std::string, std::string>{{"me", "p2"}, {"u1", "p1"}}));
  push("new_producer",
       {{"producer_id", "a1"},
        {"peer_id", "u1"},
        {"channel_id", "v1"},
        {"kind", "audio"},
        {"source", "screenshare"}},
       "a");
  // Audio without the screenshare source is not stream audio, so u1 stays mapped to a1.
  push("new_producer", {{"producer_id", "mic"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "audio"}},
       "a");
  EXPECT_EQ(s->streams.stream_producers.peek(), (std::map<std::string, std::string>{{"u1", "a1"}}));

  push("stream_updated", {{"producer_id", "p1"}, {"title", "New"}}, "a");
  EXPECT_EQ(s->streams.live_streams.peek().at("p1").title, "New");

  // Closing a producer that is not the peer's current video leaves the mapping.
  push("producer_closed", {{"producer_id", "old"}, {"peer_id", "u1"}, {"channel_id", "v1"}}, "a");
  EXPECT_EQ(s->streams.video_producers.peek().at("u1"), "p1");
  push("producer_closed", {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}}, "a");
  EXPECT_FALSE(s->streams.video_producers.peek().contains("u1"));
  EXPECT_FALSE(s->streams.live_streams.peek().contains("p1"));
}

TEST_F(VoiceTest, ReplacedPeerKeepsItsChannelButLosesItsStreams) {
  push("new_producer", {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "video"}},
       "a");
  // With "replaced" set, only the streams go; the same event without it, below, also clears the
  // channel.
  push("peer_left", {{"peer_id", "u1"}, {"channel_id", "v1"}, {"replaced", true}}, "a");
  EXPECT_EQ(row("u1").voice_channel_id, "v1");
  EXPECT_TRUE(s->streams.video_producers.peek().empty());
  EXPECT_TRUE(s->streams.live_streams.peek().empty());
  push("peer_left", {{"peer_id", "u1"}, {"channel_id", "v1"}}, "a");
  EXPECT_FALSE(row("u1").voice_channel_id);
}

TEST_F(VoiceTest, WatchersOfTheOwnStreamSoundWhenTheyGrow) {
  s->streams.video_producers.set({{"me", "p2"}, {"u1", "p1"}});
  auto viewers = [&](const std::string& producer, std::vector<std::string> ids) {
    push("stream_viewers", {{"producer_id", producer}, {"viewer_ids", ids}}, "a");
  };
  viewers("p2", {"u1"});
  viewers("p2", {"u1", "u2"});
  viewers("p2", {"u1"});
  // The viewers of p2 go 1, 2, 1, which is two growths and two sounds; p1 belongs to u1, so its
  // two viewers add none.
  viewers("p1", {"me", "u2"});
  EXPECT_EQ(sounds("viewer_watching"), 2);
  // Each event replaces the whole list, so u2 is gone after the third one.
  EXPECT_EQ(s->streams.stream_viewers.peek().at("p2"), std::vector<std::string>{"u1"});
}

}  // namespace
}  // namespace kestrune::testing
