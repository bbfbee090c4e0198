// Events of a server that is not open ("b", signed in as "me-b").

#include "events_fixture.hpp"

#include "desktop/notify.hpp"
#include "rt/channel.hpp"
#include "state/server_activity.hpp"
#include "support/allocation_count.hpp"

namespace kestrune::testing {
namespace {

// Pushes events tagged with the address of the server they come from and checks what they may
// change while another server is open: unread counts, sounds, saved sign-ins, labels and, for the
// server that holds the call, the voice state. BackgroundTest cases read the results back from the
// shared state. MessageNotifications puts its own queue in place of the notification worker's and
// reads the jobs from it. Unread counts and sounds add up from push to push, so cases clear them,
// or compare with an earlier value, before the step they measure.
class BackgroundTest : public EventsTest {
 protected:
  void message_on_b(Json m) { push("new_message", std::move(m), "b"); }
  // A server without an entry gives an empty count, so this cannot tell "no entry" from "nothing
  // unread". Checks that need the difference look in the map themselves.
  [[nodiscard]] state::ServerUnread unread() const {
    auto it = s->server.server_unread.peek().find("b");
    return it == s->server.server_unread.peek().end() ? state::ServerUnread{} : it->second;
  }
};

TEST_F(BackgroundTest, MessagesCountUnreadAndMentions) {
  message_on_b(message("m1", "x1", "me-b"));  // the user's own, from another device
  EXPECT_FALSE(s->server.server_unread.peek().contains("b"));
  EXPECT_EQ(sounds("message"), 0);

  message_on_b(message("m2", "x1", "u1", "hey " + token_of("me-b")));
  message_on_b(message("m3", "x1", "u1", "again " + token_of("me-b")));
  // Both messages are in "x1", so the channel is listed once while the mentions add up to 2.
  EXPECT_EQ(unread(), (state::ServerUnread{{"x1"}, 2}));
  EXPECT_EQ(sounds("message"), 2);

  s->chat.channel_notify.set(
      {{"x2", models::ChannelNotifyLevel::muted}, {"x3", models::ChannelNotifyLevel::mentions}});
  forget_sounds();
  message_on_b(message("m4", "x2", "u1", token_of("me-b")));
  message_on_b(message("m5", "x3", "u1", "quiet"));
  // The two levels differ: the muted "x2" leaves no trace even though its message mentions the
  // user, while "x3" is marked unread without a mention. The count stays at 2, and neither message
  // makes a sound.
  EXPECT_EQ(unread(), (state::ServerUnread{{"x1", "x3"}, 2}));
  EXPECT_EQ(sounds("message"), 0);
  // None of these messages may end up in the chat on screen, which belongs to the open server.
  EXPECT_TRUE(s->chat.messages.peek().empty());
}

// One row for a message in "x1". An empty expected unread means that the server has no entry at
// all, which is not the same as an entry with 0 mentions.
struct EveryoneCase {
  const char* name;
  std::string address;
  std::string author;
  bool everyone;
  models::ChannelNotifyLevel level;
  // expected
  std::optional<state::ServerUnread> unread;
  int message_sounds;
};

TEST_F(BackgroundTest, AMessageToEveryoneIsAMention) {
  // With no own id a message cannot name the user or be recognised as their own, so this server
  // shows that the flag alone makes a mention.
  s->server.servers.write()->push_back(entry("c"));  // saved without a sign-in: no own id
  const auto L = models::ChannelNotifyLevel::all;
  const auto M = models::ChannelNotifyLevel::mentions;
  const auto X = models::ChannelNotifyLevel::muted;
  const std::vector<EveryoneCase> cases = {
      {"to everyone", "b", "u1", true, L, state::ServerUnread{{"x1"}, 1}, 1},
      {"to everyone in a mentions-only channel", "b", "u1", true, M, state::ServerUnread{{"x1"}, 1}, 1},
      {"not to everyone in a mentions-only channel", "b", "u1", false, M, state::ServerUnread{{"x1"}, 0}, 0},
      {"to everyone without a sign-in", "c", "u1", true, M, state::ServerUnread{{"x1"}, 1}, 1},
      {"to everyone in a muted channel", "b", "u1", true, X, std::nullopt, 0},
      {"own message to everyone", "b", "me-b", true, L, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row counts from nothing; otherwise the mention of one row would be carried into the
    // next.
    s->server.server_unread.set({});
    s->chat.channel_notify.set({{"x1", c.level}});
    forget_sounds();
    // The text holds no mention token, so a counted mention can come only from the flag set below.
    Json m = message("m1", "x1", c.author, "hello all");
    m["mentions_everyone"] = c.everyone;
    push("new_message", m, c.address);
    // This local hides the fixture's unread(), which reads only "b" and turns a missing entry into
    // an empty one; the rows need the row's own address and the difference.
    const auto& unread = s->server.server_unread.peek();
    auto it = unread.find(c.address);
    // For example, a plain message in a mentions-only channel expects {"x1"} with 0 mentions and
    // no sound, while the same message to everyone expects 1 and a sound.
    EXPECT_EQ(it == unread.end() ? std::nullopt : std::optional(it->second), c.unread);
    EXPECT_EQ(sounds("message"), c.message_sounds);
  }
}

TEST_F(BackgroundTest, OwnBanSignsOutOfThatServerOnly) {
  push("user_banned", {{"user_id", "u1"}}, "b");
  // Index 0 is "a" and index 1 is "b". Another member's ban on "b" must leave the user's sign-in
  // there alone.
  EXPECT_TRUE(s->server.servers.peek()[1].auth);
  push("user_banned", {{"user_id", "me-b"}}, "b");
  EXPECT_FALSE(s->server.servers.peek()[1].auth);
  EXPECT_TRUE(s->server.servers.peek()[0].auth);
  EXPECT_EQ(s->desktop.notice.peek(), "You have been banned from a server.");
  // Makes "a" signed in and open, so that the deletion on "c" is again an event of a background
  // server.
  s->server.servers.write()->at(0).auth = auth("me");
  s->server.active_server.set("a");
  // Added at the end, so the indexes of "a" and "b" stay as they were.
  s->server.servers.write()->push_back(entry("c", auth("me-c")));
  push("user_deleted", {{"user_id", "me-c"}}, "c");
  EXPECT_EQ(s->desktop.notice.peek(), "Your account was deleted from a server.");
}

TEST_F(BackgroundTest, ServerUpdateFollowsTheAvatar) {
  push("server_updated", {{"name", "B"}, {"has_avatar", true}}, "b");
  push("server_updated", {{"name", "B"}, {"has_avatar", false}}, "b");
  // Each update raises the version, including the one that takes the avatar away: two pushes give
  // 2, and the flag follows the last.
  EXPECT_EQ(s->server.server_avatar_versions.peek().at("b"), 2u);
  EXPECT_FALSE(s->server.server_has_avatar.peek().at("b"));
  // server_name belongs to the open server, so a background update must not write its own name
  // there.
  EXPECT_NE(s->server.server_name.peek(), "B");
}

// A server's new name is its name in the DM list and header, in the
// notifications and on the voice card, whether or not it is open.
TEST_F(BackgroundTest, ARenameOfAnyServerRenamesItsLabelAndItsCall) {
  s->server.servers.write()->push_back(entry("c", auth("me-c")));
  s->dm.server_labels.set({{"a", "A"}, {"b", "B"}});
  join_voice_here("b", "v1");
  s->voice.voice_server_name.set("B");
  // The voice server is renamed first on purpose. If the later updates of "a" or "c" also touched
  // the call's name, it would end as "A2" or "C".
  push("server_updated", {{"name", "B2"}, {"has_avatar", false}}, "b");
  push("server_updated", {{"name", "A2"}, {"has_avatar", false}}, "a");
  push("server_updated", {{"name", "C"}, {"has_avatar", false}}, "c");  // before its DM link named it
  // "c" had no label before, so an update must add a missing label and not only change one that
  // exists.
  EXPECT_EQ(s->dm.server_labels.peek(),
            (std::map<std::string, std::string>{{"a", "A2"}, {"b", "B2"}, {"c", "C"}}));
  EXPECT_EQ(s->voice.voice_server_name.peek(), "B2") << "only the voice server names the call";
}

// The user's own records on a server that is not open follow its pushes: the
// name there (in the saved sign-in, shown once it opens), the status text
// (set on another device: the one shown), and the members' pictures.
TEST_F(BackgroundTest, TheUsersOwnRecordsThereFollowItsPushes) {
  s->presence.status_text.set("from A");
  // A copy of the whole list, so that the comparison below catches a change to either server's
  // saved sign-in.
  const auto servers = s->server.servers.peek();
  push("user_status_text_updated", {{"user_id", "u1"}, {"text", "theirs"}}, "b");
  // "me" is the user's id on "a". On "b" it is somebody else's, so an id has to be compared with
  // the sign-in of the server that sent the event.
  push("user_status_text_updated", {{"user_id", "me"}, {"text", "not me here"}}, "b");
  push("username_updated", {{"user_id", "me"}, {"username", "not me here"}}, "b");
  EXPECT_EQ(s->presence.status_text.peek(), "from A");
  EXPECT_EQ(s->server.servers.peek(), servers);

  push("user_status_text_updated", {{"user_id", "me-b"}, {"text", "from C"}}, "b");
  EXPECT_EQ(s->presence.status_text.peek(), "from C");
  // A push without a text clears the status; it neither keeps the old one nor stores an empty
  // string.
  push("user_status_text_updated", {{"user_id", "me-b"}}, "b");
  EXPECT_EQ(s->presence.status_text.peek(), std::nullopt);

  push("username_updated", {{"user_id", "me-b"}, {"username", "newme"}}, "b");
  EXPECT_EQ(s->server.servers.peek()[1].auth->username, "newme");
  EXPECT_EQ(s->server.servers.peek()[0], servers[0]);

  push("user_avatar_updated", {{"user_id", "u7"}}, "b");
  // A picture never seen before counts from nothing, so its first change gives version 1.
  EXPECT_EQ(s->members.user_avatar_versions.peek().at("u7"), 1u);
}

// The soundboard panel shows the voice server's clips, and its editing by the
// user's rights there: their changes on that server ask for them again.
TEST_F(BackgroundTest, TheVoiceServersClipAndRightChangesAskForItsClipsAgain) {
  s->server.servers.write()->push_back(entry("c", auth("me-c")));
  const Json clip{{"id", "k1"},      {"name", "horn"},    {"emoji", ""},
                  {"file_path", ""}, {"uploaded_by", ""}, {"created_at", ""}};
  struct Case {
    const char* name;
    std::string tag;
    Json payload;
    std::string address;
    // An empty value means that the user is not in voice.
    std::optional<std::string> voice_server;
    bool asks;
  };
  // A change counts only if it comes from the voice server, that server is in the background, and,
  // for permissions and roles, it concerns the user's own id there. The last four rows each break
  // one of these conditions.
  const std::vector<Case> cases = {
      {"a clip added", "soundboard_created", clip, "b", "b", true},
      {"a clip renamed", "soundboard_updated", clip, "b", "b", true},
      {"a clip deleted", "soundboard_deleted", {{"id", "k1"}}, "b", "b", true},
      {"the own permissions", "user_permissions_updated", {{"user_id", "me-b"}}, "b", "b", true},
      {"the own roles",
       "user_roles_updated",
       {{"user_id", "me-b"}, {"role_ids", Json::array()}},
       "b",
       "b",
       true},
      {"another member's permissions", "user_permissions_updated", {{"user_id", "u1"}}, "b", "b", false},
      {"another server's clip", "soundboard_updated", clip, "c", "b", false},
      {"not in voice", "soundboard_updated", clip, "b", std::nullopt, false},
      {"the open server's clip", "soundboard_updated", clip, "a", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->voice.voice_server.set(c.voice_server);
    // The counter is not reset between rows, so each row is judged by the difference: one more if
    // it asks, none if it does not.
    const auto before = s->voice.voice_server_clip_changes.peek();
    push(c.tag, c.payload, c.address);
    EXPECT_EQ(s->voice.voice_server_clip_changes.peek(), before + (c.asks ? 1 : 0));
  }
}

TEST_F(BackgroundTest, TheVoiceServerKeepsItsCallCurrent) {
  join_voice_here("b", "v1");
  forget_sounds();
  // One join and three departures follow, but only the last departure may be heard: the first is a
  // soundboard peer and the second a connection that was replaced.
  push("user_joined_voice", {{"user_id", "u1"}, {"channel_id", "v1"}}, "b");
  push("peer_left", {{"peer_id", "soundboard:k1"}, {"channel_id", "v1"}}, "b");
  push("peer_left", {{"peer_id", "u1"}, {"channel_id", "v1"}, {"replaced", true}}, "b");
  push("peer_left", {{"peer_id", "u1"}, {"channel_id", "v1"}}, "b");
  EXPECT_EQ(sounds("voice_join"), 1);
  EXPECT_EQ(sounds("voice_leave"), 1);

  push("new_producer", {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "video"}},
       "b");
  EXPECT_EQ(s->streams.video_producers.peek().at("u1"), "p1");
  // A replaced connection makes no sound, yet its streams still have to go: the producer belonged
  // to the old connection.
  push("peer_left", {{"peer_id", "u1"}, {"channel_id", "v1"}, {"replaced", true}}, "b");
  EXPECT_TRUE(s->streams.live_streams.peek().empty());

  push("channel_updated",
       {{"id", "v1"}, {"name", "Renamed"}, {"kind", "voice"}, {"position", 0}, {"created_at", ""}}, "b");
  EXPECT_EQ(s->voice.voice_channel_name.peek(), "Renamed");
  // The event bears the user's own id on "b" and was not asked for here, so it ends the call and
  // tells the user why.
  push("user_left_voice", {{"user_id", "me-b"}}, "b");
  EXPECT_FALSE(s->voice.voice_channel.peek());
  EXPECT_EQ(s->desktop.notice.peek(), "Disconnected from voice by an admin");
}

TEST_F(BackgroundTest, OtherServersDropVoiceEvents) {
  join_voice_here("b", "v1");
  s->server.servers.write()->push_back(entry("c", auth("me-c")));
  // The channel id is "v1" on purpose, the same as the call's on "b". An event matched by channel
  // id alone would be taken into the wrong server's call.
  push("new_producer", {{"producer_id", "p1"}, {"peer_id", "u1"}, {"channel_id", "v1"}, {"kind", "video"}},
       "c");
  push("user_left_voice", {{"user_id", "me-c"}}, "c");
  // Were the address ignored, this deletion would end the call, because the ids are equal.
  push("channel_deleted", {{"id", "v1"}}, "c");
  EXPECT_TRUE(s->streams.live_streams.peek().empty());
  EXPECT_EQ(s->voice.voice_channel.peek(), "v1");
}

// The notifications of new messages, as the notification worker is handed
// them, with the window in the background.
class MessageNotifications : public EventsTest {
 protected:
  // The base sets up the state and the engines used below, so it has to run first. From then on,
  // notices go into a queue that this class reads, and no worker takes them.
  void SetUp() override {
    EventsTest::SetUp();
    auto [tx, rx] = rt::unbounded<desktop::notify::Job>();
    engines_.engines().notices.install(std::move(tx));
    jobs_.emplace(std::move(rx));
    s->desktop.window_focused.set(false);
  }
  // Takes what has been queued since the last call, so a second call returns only newer notices.
  // Jobs other than a show are thrown away on the way.
  std::vector<desktop::notify::Notice> shown() {
    std::vector<desktop::notify::Notice> out;
    while (auto job = jobs_->try_recv())
      if (auto* show = std::get_if<desktop::notify::job::Show>(&*job)) out.push_back(show->notice);
    return out;
  }

 private:
  // Optional because the receiver exists only once SetUp has made the channel.
  std::optional<rt::Receiver<desktop::notify::Job>> jobs_;
};

TEST_F(MessageNotifications, MentionsAreNamedByTheMembersOfTheMessagesServer) {
  const std::string ann = "aaaaaaaa-0000-4000-8000-000000000001";  // a member of "b" only
  const std::string bob = "bbbbbbbb-0000-4000-8000-000000000002";  // a member of the open "a" only
  // This fills the member list of the open server; the members of "b" are put into server_activity
  // below. Each name is known on one side only, so a lookup in the wrong list shows up in the
  // body.
  add_members({member(bob, "bob")});
  s->chat.channels.set({models::Channel{.id = "x1", .name = "general", .kind = "text"}});
  state::server_activity::ServerActivity b;
  b.members[ann] = {"ann", false};
  s->server.server_activity.set({{"b", b}});

  struct Case {
    const char* name;
    std::string address;
    std::string mentioned;
    // expected
    std::string title;
    // Written without the isolating marks, which the comparison adds.
    std::string body;
  };
  // U+2068 and U+2069 open and close a Unicode isolate, so a right-to-left name cannot reorder the
  // text around it. The channel's name appears only in the titles of "a".
  const std::vector<Case> cases = {
      {"a member of the background server", "b", ann, "\u2068name-u1\u2069 (\u2068b\u2069)", "hey @ann"},
      {"a member of the open server only, on the background server", "b", bob,
       "\u2068name-u1\u2069 (\u2068b\u2069)", "hey @unknown-user"},
      {"a member of the open server", "a", bob, "\u2068name-u1\u2069 (\u2068#general · a\u2069)", "hey @bob"},
      {"a member of the background server only, on the open server", "a", ann,
       "\u2068name-u1\u2069 (\u2068#general · a\u2069)", "hey @unknown-user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    push("new_message", message("m1", "x1", "u1", "hey " + token_of(c.mentioned)), c.address);
    const auto notices = shown();
    // Asserted because the next lines index the first notice; an empty list must stop the test
    // here.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, c.title);
    EXPECT_EQ(notices[0].body, "\u2068" + std::string(c.body) + "\u2069");  // the author's words, isolated
  }

  // A background server whose lists have not loaded yet knows no names.
  s->server.server_activity.set({});
  // The member was named "ann" a moment ago. With the lists gone her token must turn into the
  // placeholder, not into the raw id.
  push("new_message", message("m2", "x1", "u1", token_of(ann)), "b");
  const auto notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "\u2068@unknown-user\u2069");
}

// A message of megabytes: only the head a notification reads is decoded
// (not the whole text on the UI thread), and the body says it was cut.
TEST_F(MessageNotifications, AHugeMessageIsReadOnlyAsFarAsTheBodyShows) {
  const std::string bob = "bbbbbbbb-0000-4000-8000-000000000002";
  add_members({member(bob, "bob")});
  s->chat.channels.set({models::Channel{.id = "x1", .name = "general", .kind = "text"}});
  // 7 << 20 is 7,340,032 spaces between the mention and "tail". The body therefore ends right
  // after the name: the spaces before the cut are dropped and the ellipsis takes their place,
  // still inside the isolate.
  push("new_message", message("m1", "x1", "u1", "hey " + token_of(bob) + std::string(7 << 20, ' ') + "tail"),
       "a");
  const auto notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "\u2068hey @bob…\u2069");
}

// With the window focused no notification shows, so none is written: a
// message in a server of 20,000 members costs what one among 20 does. In the
// background the same message is still told, its mention named.
TEST_F(MessageNotifications, AFocusedWindowMakesNoNotificationTextOfTheMemberList) {
  if (!AllocationCount::available()) GTEST_SKIP() << "allocations are counted in the sanitizer tree only";
  s->chat.channels.set({models::Channel{.id = "x1", .name = "general", .kind = "text"}});
  const std::string bob = "bbbbbbbb-0000-4000-8000-000000000002";
  // The mentioned member comes first, followed by the given number of others, so the lists hold 21
  // and 20,001 entries and the name is found in both.
  const auto members = [&](int count) {
    std::vector<models::OnlineUser> out{member(bob, "bob")};
    for (int i = 0; i < count; ++i)
      out.push_back(member("m-" + std::to_string(i), "name-" + std::to_string(i)));
    return out;
  };
  s->desktop.window_focused.set(true);
  int sent = 0;
  const auto blocks_of_a_message = [&] {
    // A new id each time, so no push repeats a message already received. It is made before the
    // counter and is not counted itself.
    const std::string id = "m" + std::to_string(++sent);
    // Counts from here to the return. Building the message is included, but it costs about the
    // same for both list sizes and hardly affects the comparison.
    const AllocationCount count;
    push("new_message", message(id, "x1", "u1", "hey " + token_of(bob)), "a");
    return count.blocks();
  };
  // The first message after each change of the list is not counted: what
  // the list's change makes once (its name index) is built then.
  add_members(members(20));
  (void)blocks_of_a_message();
  const std::size_t few = blocks_of_a_message();
  add_members(members(20000));
  (void)blocks_of_a_message();
  const std::size_t many = blocks_of_a_message();
  // The margin covers small differences between runs. A single allocation per member would add
  // about 20,000 blocks and go far past 500.
  EXPECT_LT(many, few + 500) << few;
  EXPECT_TRUE(shown().empty());

  // The other half of the check: with the focus gone the same text must produce its notice, so the
  // silence above came from the focus and not from a push that does nothing.
  s->desktop.window_focused.set(false);
  push("new_message", message("unfocused", "x1", "u1", "hey " + token_of(bob)), "a");
  const auto notices = shown();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].body, "\u2068hey @bob\u2069");
}

}  // namespace
}  // namespace kestrune::testing
