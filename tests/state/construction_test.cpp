// Building the state: defaults, copies and equality, and the files it reads.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "engine_control/audio.hpp"
#include "engine_control/read_marks.hpp"
#include "state_fixture.hpp"

namespace kestrune::testing {
namespace {

using ConstructionTest = StateTest;

using transfer::State;

// The stream is a temporary, so it is flushed and closed at the end of the statement, and a state
// created on the next line reads the whole text. Binary mode keeps a "\r\n" in the text as given.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `status` goes in as raw JSON, so a caller passes a whole object such as {"state":"done"}, while
// `id` lands between quotes and must need no escaping. The doubled braces are fmt's way of writing
// one literal brace.
std::string transfer_row(const std::string& id, const std::string& status) {
  return fmt::format(R"({{"id":"{}","direction":"send","server":"a","peer_id":"p","peer_name":"P",)"
                     R"("file_name":"f.txt","size":10,"status":{},"bytes":0,"started":1}})",
                     id, status);
}

TEST_F(ConstructionTest, CopiesShareEveryValueAndCompareEqual) {
  AppState copy = s;
  EXPECT_EQ(copy, s);
  copy->desktop.notice.set("hello");
  EXPECT_EQ(s->desktop.notice.peek(), "hello");
  // The store goes through one handle and the load through the other, so both must lead to the
  // same atomic and not to two that happen to be equal.
  copy->voice.self_muted.mirror()->store(true);
  EXPECT_TRUE(s->voice.self_muted.mirror()->load());

  AppState other = AppState::create(false);
  EXPECT_NE(other, s);
  EXPECT_TRUE(s->has_dock_parent);
  EXPECT_FALSE(other->has_dock_parent);
}

// A task a method started holds the state; once the last handle and task are
// gone the record goes too, so nothing it holds points back at it.
TEST_F(ConstructionTest, TheRecordLivesAsLongAsAHandleOrATaskHoldingOne) {
  // A weak pointer watches the mirror without keeping it alive, so its expiry shows that the
  // record has let go of it.
  std::weak_ptr<std::atomic<bool>> mirror;
  {
    AppState fresh = AppState::create(false);
    mirror = fresh->voice.self_muted.mirror();
    fresh->chat.active_channel.set("c1");
    engine_control::note_message_in_active_channel(fresh, "c1");  // waits 2 s before it looks again
  }
  // The block's own handle is gone by now; what keeps the record is the handle inside the waiting
  // task.
  EXPECT_FALSE(mirror.expired());
  clock_->advance(std::chrono::seconds(2));
  // This has to succeed before the last check, since a task still pending would go on holding the
  // record.
  ASSERT_TRUE(finish_tasks());
  EXPECT_TRUE(mirror.expired());
}

TEST_F(ConstructionTest, StartsAtThePreferenceDefaults) {
  EXPECT_EQ(s->prefs.theme.peek(), "obsidian");
  EXPECT_EQ(s->prefs.channel_width.peek(), 240.0f);
  EXPECT_TRUE(s->desktop.window_focused.peek());
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
  EXPECT_EQ(s->voice.soundboard_volume.peek(), 0.35f);
  // Signal and mirror are checked separately: a default given to just one of them would leave the
  // two disagreeing until the next write.
  EXPECT_EQ(s->voice.soundboard_volume.mirror()->load(), 0.35f);
  EXPECT_EQ(s->streams.listening.peek(), 1.0f);
  EXPECT_EQ(engine_control::audio(s).input_level_db->load(), -100.0f);
  EXPECT_EQ(engine_control::audio(s).input_volume->load(), 1.0f);
  EXPECT_TRUE(s->voice.mic_test_loopback.mirror()->load());
  EXPECT_EQ(s->desktop.hotkey_status.peek(), models::hotkeys::HotkeyStatus::Starting);
  EXPECT_EQ(engine_control::audio(s).processing->values, media::ProcessingSettings{});
  EXPECT_EQ(engine_control::audio(s).ptt->generation.load(), 0u);
  EXPECT_FALSE(engine_control::audio(s).ptt->open.load());
  // Exact equality needs last_activity to come from the fixture's clock, and that clock not to
  // have moved since the state was made.
  EXPECT_EQ(s->presence.last_activity.peek(), clock_->now());
  EXPECT_FALSE(s->presence.manual_status.peek());
  EXPECT_EQ(s->server.conn_status(), state::ConnStatus::NoStatus);
}

TEST_F(ConstructionTest, WithoutFilesThereIsNoHistoryAndNoIdentityAndNothingLogged) {
  // The capture has to be in place before create(), because the files are read, and complaints
  // logged, during that call.
  LogCapture log;
  AppState fresh = AppState::create(false);
  EXPECT_TRUE(fresh->transfers.rows.peek().empty());
  EXPECT_FALSE(fresh->account.identity.peek());
  EXPECT_EQ(log.text().find("unreadable"), std::string::npos);
}

TEST_F(ConstructionTest, RunningTransfersComeBackInterruptedAndOffersAreDropped) {
  std::string rows = "[";
  const char* states[] = {"offered", "waiting",  "connecting", "active",
                          "done",    "declined", "cancelled",  "interrupted"};
  // Each row's id is the name of its saved state, so the expected list below reads as a table from
  // saved to loaded state. The comma after each row is valid because the "failed" row follows them
  // and closes the list.
  for (const char* st : states) rows += transfer_row(st, fmt::format(R"({{"state":"{}"}})", st)) + ",";
  rows += transfer_row("failed", R"({"state":"failed","detail":"disk full"})") + "]";
  write_file(dir_ / "transfers.json", rows);

  AppState fresh = AppState::create(false);
  std::vector<std::pair<std::string, State>> got;
  for (const auto& row : fresh->transfers.rows.peek()) got.emplace_back(row.id, row.status.state);
  // The order of the file is kept. "offered" has no line here, and waiting, connecting and active
  // all come back as Interrupted, while finished states stay as saved.
  const std::vector<std::pair<std::string, State>> want = {
      {"waiting", State::Interrupted},     {"connecting", State::Interrupted},
      {"active", State::Interrupted},      {"done", State::Done},
      {"declined", State::Declined},       {"cancelled", State::Cancelled},
      {"interrupted", State::Interrupted}, {"failed", State::Failed}};
  EXPECT_EQ(got, want);
}

TEST_F(ConstructionTest, TextAfterTheHistoryListGivesAnEmptyHistory) {
  // The list in front of the extra word is valid by itself, so an empty result shows that the
  // whole text is refused and not read up to the error.
  write_file(dir_ / "transfers.json", "[" + transfer_row("x", R"({"state":"done"})") + "] trailing");
  EXPECT_TRUE(AppState::create(false)->transfers.rows.peek().empty());
  // White space after the list is allowed: the same row now loads.
  write_file(dir_ / "transfers.json", "[" + transfer_row("x", R"({"state":"done"})") + "] \r\n\t");
  EXPECT_EQ(AppState::create(false)->transfers.rows.peek().size(), 1u);
}

TEST_F(ConstructionTest, AnUnreadableIdentityIsLoggedOnceAndLeftOut) {
  write_file(dir_ / "identity.json", "{not json");
  LogCapture log;
  AppState fresh = AppState::create(false);
  EXPECT_FALSE(fresh->account.identity.peek());
  const std::string text = log.text();
  const auto first = text.find("identity.json unreadable: ");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching again from one past the first hit must find nothing, which is what makes it logged
  // once.
  EXPECT_EQ(text.find("identity.json unreadable: ", first + 1), std::string::npos);
  EXPECT_NE(text.find("kestrune_client::account"), std::string::npos) << text;
}

}  // namespace
}  // namespace kestrune::testing
