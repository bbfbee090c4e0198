// The records' own changes that keep a rule: a sign-in stored on a saved
// server or a new one, the token of the signed-in entry, a muted channel's
// unread mark, marks taken once, the DM record kept in step with its file,
// a transfer row noted only while it waits, a removed font's family.
#include <filesystem>

#include "models/dm_local.hpp"
#include "state/dm_file.hpp"
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using Level = models::ChannelNotifyLevel;

class RecordChangesTest : public StateTest {};

// The saved entry starts with an old token, the asleep flag and a last channel, so the checks can
// tell an entry updated in place from one replaced. "a" keeps its place and the fields a sign-in
// does not carry, while "b", which matches no entry, is appended.
TEST_F(RecordChangesTest, ASignInIsStoredOnTheSavedEntryOrAddsOne) {
  auto kept = entry("a", auth("old"), /*asleep=*/true);
  kept.last_channel = "c1";
  s->server.servers.set({kept});

  s->server.store_sign_in("a", auth("me", "fresh"), true);
  s->server.store_sign_in("b", auth("me-b"), false);

  // A reference into the record, taken after both calls, so it shows the list as they left it.
  const auto& list = s->server.servers.peek();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].auth->token, "fresh");
  EXPECT_TRUE(list[0].identity);
  EXPECT_TRUE(list[0].asleep) << "what the entry kept stays";
  EXPECT_EQ(list[0].last_channel, "c1");
  EXPECT_EQ(list[1].address, "b");
  EXPECT_EQ(list[1].auth->user_id, "me-b");
  EXPECT_FALSE(list[1].identity);
}

TEST_F(RecordChangesTest, ANewTokenGoesToTheSignedInEntryOnly) {
  // Two entries share the address "a" and the one without a sign-in comes first. A lookup by
  // address alone would stop at it and miss the entry whose token has to change.
  s->server.servers.set({entry("a"), entry("a", auth("me", "old")), entry("b", auth("me-b", "b-token"))});
  s->server.replace_token("a", "new");
  const auto& list = s->server.servers.peek();
  EXPECT_FALSE(list[0].auth.has_value()) << "an entry without a sign-in gets none";
  EXPECT_EQ(list[1].auth->token, "new");
  EXPECT_EQ(list[2].auth->token, "b-token");

  // Unlike a sign-in, remembering a channel for an address that is not saved adds no entry: the
  // size stays 3.
  s->server.remember_channel("unsaved", "c9");
  s->server.remember_channel("b", "c2");
  EXPECT_EQ(s->server.servers.peek()[2].last_channel, "c2");
  EXPECT_EQ(s->server.servers.peek().size(), 3u);
}

TEST_F(RecordChangesTest, MutingAChannelTakesItsUnreadMarkAway) {
  struct Case {
    Level level;
    bool stored;  // kept in the levels (all is the default, not stored)
    bool still_unread;
  };
  for (const auto& c :
       {Case{Level::muted, true, false}, Case{Level::mentions, true, true}, Case{Level::all, false, true}}) {
    // Both records are set again each round, because the call before changed them. Starting from
    // mentions gives the all case an entry to remove: "c1" leaves the map, and
    // channel_notify_level still answers all from the default.
    s->chat.channel_notify.set({{"c1", Level::mentions}});
    s->chat.unread_channels.set({"c1", "c2"});
    s->chat.set_notify_level("c1", c.level);
    EXPECT_EQ(s->chat.channel_notify.peek().contains("c1"), c.stored) << static_cast<int>(c.level);
    EXPECT_EQ(s->chat.channel_notify_level("c1"), c.level);
    EXPECT_EQ(s->chat.unread_channels.peek().contains("c1"), c.still_unread) << static_cast<int>(c.level);
    // Only the muted channel's own mark may go, so "c2" stays unread in every case.
    EXPECT_TRUE(s->chat.unread_channels.peek().contains("c2"));
  }
}

TEST_F(RecordChangesTest, MarksAreTakenOnce) {
  s->chat.unread_message_ids.set({{"c1", {"m1", "m2"}}, {"c2", {"m3"}}});
  s->chat.jump_to_message.set("m7");
  // Taking returns the ids in their stored order and removes the channel's entry in the same call.
  // A second take therefore finds an empty list, and the ids of "c2" stay where they are.
  EXPECT_EQ(s->chat.take_unseen("c1"), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(s->chat.take_unseen("c1").empty());
  EXPECT_TRUE(s->chat.unread_message_ids.peek().contains("c2"));
  // The jump target works the same way: the first take returns "m7" and clears it, so a later
  // reader does not jump again.
  EXPECT_EQ(s->chat.take_jump(), "m7");
  EXPECT_EQ(s->chat.take_jump(), std::nullopt);
}

TEST_F(RecordChangesTest, TheDmRecordIsWrittenWithEveryChangeAndAFailedWriteKeepsTheChange) {
  const models::DmRoute route{"a", "u1"};
  s->dm.edit_local([&](models::DmLocal& l) { l.open.push_back(route); });
  // Loaded from the file and not read from the state, so this holds only if edit_local has written
  // by the time it returns.
  EXPECT_EQ(state::load_dm_local().open, std::vector<models::DmRoute>{route});

  // The file has to go first, since a directory cannot be created over it. With a directory under
  // that name the next write fails.
  std::filesystem::remove(dir_.path() / "dms.json");
  std::filesystem::create_directory(dir_.path() / "dms.json");  // nothing can replace it
  // Installed after the first edit, so the text holds only what is logged from the failing write
  // on.
  LogCapture log;
  s->dm.edit_local([](models::DmLocal& l) { l.send_via["k"] = "a"; });
  EXPECT_NE(log.text().find("could not write “dms.json”"), std::string::npos) << log.text();
  EXPECT_EQ(s->dm.local.peek().send_via.at("k"), "a");

  // Closing a conversation hides its routes; only the open one is closed too.
  s->dm.active.set("other");
  // The key "k" differs from the active "other", so the open conversation stays open. The route
  // leaves the open list and last_at "5" is kept as the closing mark. "dms.json" is still a
  // directory here, so the checks read the record in memory and not the file.
  s->dm.close_conversation(state::Conversation{.key = "k", .routes = {route}, .last_at = "5"});
  EXPECT_TRUE(s->dm.local.peek().open.empty());
  EXPECT_EQ(s->dm.local.peek().closed.at("k"), "5");
  EXPECT_EQ(s->dm.active.peek(), "other");
}

TEST_F(RecordChangesTest, ASourceTimeIsNotedOnlyWhileTheRowWaits) {
  using namespace state::transfers;
  Transfer waiting;
  waiting.id = "t1";
  waiting.status = Status::of(State::Waiting);
  Transfer cancelled = waiting;
  cancelled.id = "t2";
  cancelled.status = Status::of(State::Cancelled);
  s->transfers.rows.set({});
  s->transfers.popover_hidden.set(true);
  // The cancelled row is added first, so it ends up behind the waiting one. The checks below rely
  // on this: front() is "t1" and back() is "t2". Adding also brings the hidden popover back.
  s->transfers.add_outgoing(cancelled);
  s->transfers.add_outgoing(waiting);
  EXPECT_FALSE(s->transfers.popover_hidden.peek());
  EXPECT_EQ(s->transfers.rows.peek().front().id, "t1") << "newest first";

  const auto noted = s->transfers.note_source_modified("t1", 42);
  ASSERT_TRUE(noted.has_value());
  EXPECT_EQ(noted->source_modified, 42u);
  EXPECT_EQ(s->transfers.rows.peek().front().source_modified, 42u);
  // A row that no longer waits gives no result and is left without a time, while the waiting one
  // returned its updated row.
  EXPECT_EQ(s->transfers.note_source_modified("t2", 42), std::nullopt);
  EXPECT_EQ(s->transfers.rows.peek().back().source_modified, std::nullopt);
}

TEST_F(RecordChangesTest, ARemovedFontsFamilyFallsBackOnlyWhenNoneIsLeft) {
  struct Case {
    const char* what;
    std::vector<settings::fonts::FontFile> installed;
    std::vector<std::string> offered;
    bool falls_back;
  };
  const settings::fonts::FontFile regular{"Inter.ttf", "Inter"};
  const settings::fonts::FontFile bold{"Inter-Bold.ttf", "Inter", 700};
  // Each case removes Inter.ttf. With only the regular file nothing of "Inter" is left, so the UI
  // font is cleared. With the bold file one entry still carries the family, and in the last case
  // the offered list does, so the choice stays.
  const Case cases[] = {
      {"the last file of the family", {regular}, {}, true},
      {"another file of the family stays", {regular, bold}, {}, false},
      {"the system has the family too", {regular}, {"Inter"}, false},
  };
  for (const auto& c : cases) {
    // All three are set each round, as the removal takes a file out and may clear the UI font.
    s->prefs.installed_fonts.set(c.installed);
    s->prefs.ui_font.set("Inter");
    s->prefs.chat_font.set("Other");
    s->prefs.font_removed("Inter.ttf", "Inter", c.offered);
    EXPECT_EQ(s->prefs.installed_fonts.peek().size(), c.installed.size() - 1) << c.what;
    EXPECT_EQ(s->prefs.ui_font.peek(), c.falls_back ? std::nullopt : std::optional<std::string>("Inter"))
        << c.what;
    // The chat font names another family, so the removal must not touch it.
    EXPECT_EQ(s->prefs.chat_font.peek(), "Other") << c.what;
  }
}

}  // namespace
}  // namespace kestrune::testing
