// Chat events of the open server: what a new message marks, counts and
// sounds, and the changes to the open channel's messages.

#include "events_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using models::ChannelNotifyLevel;

// Has to equal the user id that server "a" is signed in with, because the own-message, own-typing
// and mention cases all compare against it.
const std::string kMe = "me";

// Gives every test two text channels, "open" in view and "other" not, so that one kind of event
// can be sent to both and the results compared.
class ChatTest : public EventsTest {
 protected:
  void SetUp() override {
    EventsTest::SetUp();
    s->chat.active_channel.set("open");
    s->chat.channels.set({channel("open", "general"), channel("other", "random")});
  }
  static models::Channel channel(std::string id, std::string name) {
    models::Channel c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.kind = "text";
    return c;
  }
  // The frame comes from server "a", and push settles the state before it returns, so the
  // expectations can read the result on the next line.
  void new_message(Json m) { push("new_message", std::move(m), "a"); }
  [[nodiscard]] std::vector<std::string> message_ids() const {
    std::vector<std::string> ids;
    for (const auto& m : s->chat.messages.peek()) ids.push_back(m.id);
    return ids;
  }
  // A channel with no entry reads as 0, so a check for 0 holds both for a missing entry and for a
  // stored zero.
  [[nodiscard]] std::uint32_t mentions(const std::string& channel) const {
    auto it = s->chat.channel_mentions.peek().find(channel);
    return it == s->chat.channel_mentions.peek().end() ? 0 : it->second;
  }
};

// One row of the table below: the message, the notify level of its channel and the window's focus,
// followed by the four results they must lead to.
struct NewMessageCase {
  const char* name;
  std::string channel;
  std::string author;
  std::string content;
  ChannelNotifyLevel level;
  bool focused;
  // expected
  bool appended;
  bool unread;
  std::uint32_t mention_count;
  int message_sounds;
};

TEST_F(ChatTest, NewMessageMarksCountsAndSounds) {
  const auto L = ChannelNotifyLevel::all;
  const auto M = ChannelNotifyLevel::mentions;
  const auto X = ChannelNotifyLevel::muted;
  const std::string me = token_of(kMe);
  // Muting takes away the unread mark and the sound but still counts a mention. The mentions level
  // keeps the unread mark and silences only messages without a mention. Focus decides for the open
  // channel: the same mention is appended either way, but goes unread and counts 1 only while the
  // window is unfocused.
  const std::vector<NewMessageCase> cases = {
      {"other's message in view", "open", "u1", "hi", L, true, true, false, 0, 1},
      {"own message in view", "open", kMe, "hi " + me, L, true, true, false, 0, 0},
      {"own message elsewhere", "other", kMe, "hi", L, true, false, false, 0, 0},
      {"message elsewhere", "other", "u1", "hi", L, true, false, true, 0, 1},
      {"mention elsewhere", "other", "u1", "hey " + me, L, true, false, true, 1, 1},
      {"mention in view, focused", "open", "u1", "hey " + me, L, true, true, false, 0, 1},
      {"mention in view, unfocused", "open", "u1", "hey " + me, L, false, true, true, 1, 1},
      {"muted channel", "other", "u1", "hi", X, true, false, false, 0, 0},
      {"mention in muted channel", "other", "u1", "hey " + me, X, true, false, false, 1, 0},
      {"mentions-only, no mention", "other", "u1", "hi", M, true, false, true, 0, 0},
      {"mentions-only, mention", "other", "u1", "hey " + me, M, true, false, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row sends the id "m1" into the same state, so what the row before left behind has to
    // go first. Otherwise the count of 1 from one mention row would carry over into the next.
    s->chat.messages.set({});
    s->chat.unread_channels.set({});
    s->chat.channel_mentions.set({});
    s->chat.unread_message_ids.set({});
    s->desktop.window_focused.set(c.focused);
    // Replaces the whole map, so the level of an earlier row, such as muted, does not linger for
    // another channel.
    s->chat.channel_notify.set({{c.channel, c.level}});
    forget_sounds();
    new_message(message("m1", c.channel, c.author, c.content));
    EXPECT_EQ(message_ids(), c.appended ? std::vector<std::string>{"m1"} : std::vector<std::string>{});
    EXPECT_EQ(s->chat.unread_channels.peek().contains(c.channel), c.unread);
    EXPECT_EQ(mentions(c.channel), c.mention_count);
    EXPECT_EQ(sounds("message"), c.message_sounds);
    // The id list is compared only for channels out of view. The unfocused row is both unread and
    // appended, and makes no statement about that list.
    if (c.unread && !c.appended) {
      EXPECT_EQ(s->chat.unread_message_ids.peek().at(c.channel), std::vector<std::string>{"m1"});
    }
  }
}

TEST_F(ChatTest, MessageInViewIsMarkedReadOnlyAfterItStaysSeen) {
  new_message(message("m1", "open", "u1"));
  EXPECT_FALSE(s->chat.unread_channels.peek().contains("open"));
  // One message from somebody else leaves the generation at 1 while the channel gets no unread
  // mark.
  EXPECT_EQ(s->chat.read_mark_generation.peek(), 1u);
}

// The list does not drop repeated ids, so code that looks a message up by id must expect more than
// one hit.
TEST_F(ChatTest, SameMessageTwiceIsListedTwice) {
  new_message(message("m1", "open", "u1"));
  new_message(message("m1", "open", "u1"));
  EXPECT_EQ(message_ids(), (std::vector<std::string>{"m1", "m1"}));
}

TEST_F(ChatTest, MentionsEveryoneCountsWithoutASignIn) {
  s->server.servers.set({entry("a")});
  Json m = message("m1", "other", "u1");
  // The content stays the plain "hi" without a mention token, so the count of 1 can come from this
  // flag alone.
  m["mentions_everyone"] = true;
  new_message(m);
  EXPECT_EQ(mentions("other"), 1u);
}

TEST_F(ChatTest, TypingMarkLastsSixSecondsFromTheNewestNotice) {
  const Json typing = {{"user_id", "u1"}, {"channel_id", "open"}};
  push("user_typing", typing, "a");
  clock_->advance(4s);
  push("user_typing", typing, "a");
  // The stored number is 2 after two notices from the same user, who still has a single entry.
  EXPECT_EQ(s->chat.typing_users.peek().at("open").at("u1"), 2u);
  clock_->advance(3s);  // 7 s after the first notice
  EXPECT_TRUE(s->chat.typing_users.peek().contains("open"));
  // Now 10 s after the first notice and exactly 6 s after the second, so the mark is gone at its
  // deadline, not some time later. The channel's own entry goes with its last typing user, which
  // is why the whole map is empty.
  clock_->advance(3s);
  EXPECT_TRUE(s->chat.typing_users.peek().empty());

  // The user's own notice, as it comes back from the server, leaves no mark.
  push("user_typing", {{"user_id", kMe}, {"channel_id", "open"}}, "a");
  EXPECT_TRUE(s->chat.typing_users.peek().empty());
}

// The clock stands still here, so it is the messages that end the marks and not the timeout. The
// message of u1 leaves u2 typing, and that of u2 removes the channel's entry too.
TEST_F(ChatTest, AuthorsMessageEndsTheirTypingMark) {
  push("user_typing", {{"user_id", "u1"}, {"channel_id", "other"}}, "a");
  push("user_typing", {{"user_id", "u2"}, {"channel_id", "other"}}, "a");
  new_message(message("m1", "other", "u1"));
  EXPECT_EQ(s->chat.typing_users.peek().at("other").size(), 1u);
  new_message(message("m2", "other", "u2"));
  EXPECT_TRUE(s->chat.typing_users.peek().empty());
}

// A reader at the bottom keeps the last pages only; one scrolled up keeps
// every message (what they read must not go), until they follow it again.
TEST_F(ChatTest, OpenChannelLetsItsOldestGoOnlyWhileTheReaderFollowsIt) {
  // Half-open like ids_from below: post(0, 1000) sends m0 to m999.
  const auto post = [&](int from, int to) {
    for (int i = from; i < to; ++i) new_message(message("m" + std::to_string(i), "open", "u1"));
  };
  const auto ids_from = [](int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i < to; ++i) ids.push_back("m" + std::to_string(i));
    return ids;
  };

  s->chat.following_latest.set(false);
  post(0, 1000);
  EXPECT_EQ(message_ids(), ids_from(0, 1000)) << "messages went while the reader was scrolled up";

  // The list is cut by the next message that arrives while following: 1001 messages have come, the
  // last 200 stay, so m801 is the first one left.
  s->chat.following_latest.set(true);
  post(1000, 1001);
  EXPECT_EQ(message_ids(), ids_from(801, 1001)) << "four pages, the newest last";
  // Bounded however long it runs, and never below four pages.
  for (int i = 1001; i < 3000; ++i) {
    // The range of 200 to 250 leaves room to cut in batches instead of at every message. The
    // assertions stop at the first size out of range, which spares up to 1999 repeated failures.
    post(i, i + 1);
    ASSERT_LE(s->chat.messages.peek().size(), 250u);
    ASSERT_GE(s->chat.messages.peek().size(), 200u);
  }
  EXPECT_EQ(s->chat.messages.peek().back().id, "m2999");
}

// Loads m1 and a reply m2 that quotes it, so that one event on m1 shows its effect on the message
// and on the quote.
class OpenChannelTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    models::Message first;
    first.id = "m1";
    first.channel_id = "open";
    first.content = "old";
    first.link_preview = models::LinkPreview{"https://x", {}, {}, {}, {}, "link"};
    models::Message reply = first;
    reply.id = "m2";
    reply.reply_to = models::ReplyPreview{"m1", "u1", "ann", "old", "a.png", "sticker"};
    s->chat.messages.set({first, reply});
  }
};

TEST_F(OpenChannelTest, EditsDeletesAndPreviewsApplyToTheOpenChannelOnly) {
  // The id matches a loaded message but the channel does not, so nothing may change.
  push("message_edited", {{"id", "m1"}, {"channel_id", "other"}, {"content", "x"}}, "a");
  EXPECT_EQ(s->chat.messages.peek()[0].content, "old");
  push("message_edited",
       {{"id", "m1"},
        {"channel_id", "open"},
        {"content", "new"},
        {"edited_at", "t"},
        {"mentions_everyone", true}},
       "a");
  EXPECT_EQ(s->chat.messages.peek()[0].content, "new");
  EXPECT_EQ(s->chat.messages.peek()[1].reply_to->content, "new");
  EXPECT_EQ(s->chat.messages.peek()[0].edited_at, "t");
  EXPECT_TRUE(s->chat.messages.peek()[0].mentions_everyone);

  // The event carries no preview, and that clears the one the message had.
  push("link_preview_ready", {{"message_id", "m1"}, {"channel_id", "open"}}, "a");
  EXPECT_FALSE(s->chat.messages.peek()[0].link_preview);

  push("message_deleted", {{"id", "m1"}, {"channel_id", "open"}}, "a");
  ASSERT_EQ(message_ids(), std::vector<std::string>{"m2"});
  // With m1 gone, m2 has moved to index 0. Its quote keeps the id and the last field, "sticker",
  // while the four fields between are emptied.
  EXPECT_EQ(s->chat.messages.peek()[0].reply_to, (models::ReplyPreview{"m1", {}, {}, {}, {}, "sticker"}));
}

// A reply quotes the message as it is now: an edit reaches the quote, also of
// a message not loaded, and only in the open channel; a deleted quote stays so.
TEST_F(OpenChannelTest, AnEditReachesTheRepliesThatQuoteIt) {
  auto quoting = [](std::string id, models::ReplyPreview quote) {
    models::Message m;
    m.id = std::move(id);
    m.channel_id = "open";
    m.reply_to = std::move(quote);
    return m;
  };
  // A quote with nothing but its id is what remains once the quoted message is deleted.
  const models::ReplyPreview gone{"m0", {}, {}, {}, {}, {}};
  // Neither m1 nor m0 is in the list, so the edits below can reach the quotes only.
  s->chat.messages.set({quoting("m2", {"m1", "u1", "ann", "old", "a.png", {}}), quoting("m3", gone)});
  // Returns a copy, so a quote that was read stays valid when a later push changes the list.
  auto quote = [&](std::size_t i) { return *s->chat.messages.peek()[i].reply_to; };

  push("message_edited", {{"id", "m1"}, {"channel_id", "other"}, {"content", "x"}}, "a");
  EXPECT_EQ(quote(0).content, "old");
  push("message_edited", {{"id", "m1"}, {"channel_id", "open"}, {"content", "new"}}, "a");
  EXPECT_EQ(quote(0), (models::ReplyPreview{"m1", "u1", "ann", "new", "a.png", {}}));
  push("message_edited", {{"id", "m0"}, {"channel_id", "open"}, {"content", "back?"}}, "a");
  EXPECT_EQ(quote(1), gone);
}

TEST_F(OpenChannelTest, ReactionsAddOncePerUserAndGoWithTheirLastUser) {
  auto react = [&](const std::string& tag, const std::string& emoji, const std::string& user) {
    push(tag, {{"message_id", "m1"}, {"channel_id", "open"}, {"emoji", emoji}, {"user_id", user}}, "a");
  };
  react("reaction_added", "👍", "u1");
  react("reaction_added", "👍", "u1");
  react("reaction_added", "🎉", "u2");
  react("reaction_added", "👍", "u2");
  using R = models::Reaction;
  // Emoji stand in the order of their first use and users in the order they reacted. The repeated
  // reaction of u1 has left no second entry.
  EXPECT_EQ(s->chat.messages.peek()[0].reactions, (std::vector<R>{{"👍", {"u1", "u2"}}, {"🎉", {"u2"}}}));
  react("reaction_removed", "👍", "u1");
  react("reaction_removed", "🎉", "u2");
  // Removing a reaction that nobody gave changes nothing.
  react("reaction_removed", "🔥", "u2");
  EXPECT_EQ(s->chat.messages.peek()[0].reactions, (std::vector<R>{{"👍", {"u2"}}}));
}

TEST_F(OpenChannelTest, PinChangesRaiseTheVersionForEveryChannel) {
  push("message_pin_updated", {{"message_id", "m1"}, {"channel_id", "open"}, {"pinned_at", "t"}}, "a");
  EXPECT_EQ(s->chat.messages.peek()[0].pinned_at, "t");
  // The message is not loaded and its channel is not open, yet the version rises from 1 to 2.
  push("message_pin_updated", {{"message_id", "x"}, {"channel_id", "other"}}, "a");
  EXPECT_EQ(s->chat.pins_version.peek(), 2u);
  // Without pinned_at the event means unpinned.
  push("message_pin_updated", {{"message_id", "m1"}, {"channel_id", "open"}}, "a");
  EXPECT_FALSE(s->chat.messages.peek()[0].pinned_at);
}

}  // namespace
}  // namespace kestrune::testing
