// The transfers panel: shown while `panel_open` holds, its two sections and
// the empty hint, Clear and Remove with "transfers.json" rewritten, the
// default limits and the relay switch, and the ways it closes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "state/transfer_history.hpp"
#include "transfers_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::transfers::TransfersPanel;

// Every test starts with the panel mounted and open. Rows go in through set_rows(), and the
// outcome is read in two places: on the page through labels() and names(), and on disk through
// history_file_ids(). The two orders differ, since the page groups rows into sections while the
// file keeps them in list order.
class TransfersPanelTest : public TransfersTest {
 protected:
  // Mounts first and opens afterwards, so the panel appears through a change of state; settle()
  // lets that change reach the page before a test looks at it.
  TransfersPanelTest() {
    mount_with_dialogs(ui::component(TransfersPanel, s));
    s->transfers.panel_open.set(true);
    settle();
  }
  // The id doubles as the file name, so what names() reads off the page can be matched with the
  // ids in the file.
  static Transfer named(std::string id, Direction d, Status status) {
    Transfer t = row(id, d, std::move(status));
    t.file_name = id;
    return t;
  }
  // Takes the text of the whole label element, button included: a history section with its Clear
  // button reads "HistoryClear".
  [[nodiscard]] std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("transfers-section-label"))) out.push_back(dom_.text(n));
    return out;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto n : dom_.find_all(ui::by_class("transfer-name"))) out.push_back(dom_.text(n));
    return out;
  }
  // Reads the file back with the program's own reader, so it checks what a later start could load
  // and not just the rows in memory. Text that can't be read fails the expectation and yields an
  // empty list, which lets the test go on.
  [[nodiscard]] std::vector<std::string> history_file_ids() const {
    std::ifstream in(dir_.path() / "transfers.json");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> ids;
    const auto rows = state::transfers::read_history(text.str());
    EXPECT_TRUE(rows.has_value()) << text.str();
    for (const auto& r : rows.value_or(std::vector<Transfer>{})) ids.push_back(r.id);
    return ids;
  }
};

TEST_F(TransfersPanelTest, EmptyThenSections) {
  ASSERT_TRUE(shows("transfers-modal"));
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("empty-hint"))),
            "Nothing sent or received yet. Right-click someone in the member list and pick Send file.");
  EXPECT_TRUE(labels().empty());
  EXPECT_TRUE(shows("transfers-limits"));
  EXPECT_TRUE(shows("transfers-footer"));

  // An interrupted transfer counts as in progress, so there is no history section yet and no Clear
  // button.
  set_rows({named("run", Direction::Send, Status::of(State::Active)),
            named("paused", Direction::Receive, Status::of(State::Interrupted))});
  EXPECT_FALSE(shows("empty-hint"));
  EXPECT_EQ(labels(), std::vector<std::string>{"In progress"});
  EXPECT_FALSE(button_text("Clear", dom_.root()).has_value());
  EXPECT_TRUE(dom_.find_all(ui::by_attr("title", "Remove from list")).empty())
      << "rows in progress, the interrupted one too, cannot be removed";

  // Replaces the earlier rows, so the "In progress" label has to go along with them.
  set_rows({named("done", Direction::Send, Status::of(State::Done))});
  EXPECT_EQ(labels(), std::vector<std::string>{"HistoryClear"});

  // One of each: newest first within each section.
  set_rows({named("offer", Direction::Receive, Status::of(State::Offered)),
            named("done", Direction::Send, Status::of(State::Done)),
            named("wait", Direction::Send, Status::of(State::Waiting)),
            named("declined", Direction::Send, Status::of(State::Declined)),
            named("conn", Direction::Receive, Status::of(State::Connecting)),
            named("cancelled", Direction::Send, Status::cancelled("No answer")),
            named("active", Direction::Send, Status::of(State::Active)),
            named("failed", Direction::Receive, Status::failed("Disk full")),
            named("paused", Direction::Receive, Status::of(State::Interrupted))});
  EXPECT_EQ(labels(), (std::vector<std::string>{"In progress", "HistoryClear"}));
  // Five rows are in progress and four are history. Within each group the order given above is
  // kept: "done" was second in the list but comes sixth here, after "paused".
  EXPECT_EQ(names(), (std::vector<std::string>{"offer", "wait", "conn", "active", "paused", "done",
                                               "declined", "cancelled", "failed"}));
  // One button for each history row: done, declined, cancelled and failed.
  EXPECT_EQ(dom_.find_all(ui::by_attr("title", "Remove from list")).size(), 4u);
}

TEST_F(TransfersPanelTest, ClearAndRemoveRewriteTheHistory) {
  set_rows({named("active", Direction::Send, Status::of(State::Active)),
            named("done", Direction::Send, Status::of(State::Done)),
            named("failed", Direction::Receive, Status::failed("x")),
            named("declined", Direction::Send, Status::of(State::Declined)),
            named("cancelled", Direction::Send, Status::cancelled()),
            named("paused", Direction::Receive, Status::of(State::Interrupted))});

  // Remove takes the one row.
  const auto rows = dom_.find_all(ui::by_class("transfer-row"));
  // Guards the index below. The page order is active, paused, done, failed, declined, cancelled,
  // so "failed" is at index 3 although it was third in the list.
  ASSERT_EQ(rows.size(), 6u);
  dom_.click(*button_titled("Remove from list", rows[3]));  // "failed"
  EXPECT_EQ(names(), (std::vector<std::string>{"active", "paused", "done", "declined", "cancelled"}));
  // "paused" is second on the page but last in the file: grouping is a matter of display and does
  // not reorder the stored rows.
  EXPECT_EQ(history_file_ids(),
            (std::vector<std::string>{"active", "done", "declined", "cancelled", "paused"}));

  // Clear keeps what is in progress, the interrupted row included.
  dom_.click(*button_text("Clear", dom_.root()));
  EXPECT_EQ(names(), (std::vector<std::string>{"active", "paused"}));
  EXPECT_EQ(labels(), std::vector<std::string>{"In progress"});
  // The file shrinks together with the page, from five rows to the two in progress.
  EXPECT_EQ(history_file_ids(), (std::vector<std::string>{"active", "paused"}));
}

TEST_F(TransfersPanelTest, RemovingTheLastHistoryRowTakesTheSection) {
  set_rows({named("done", Direction::Send, Status::of(State::Done))});
  dom_.click(dom_.get(ui::by_attr("title", "Remove from list")));
  EXPECT_TRUE(s->transfers.rows.peek().empty());
  EXPECT_TRUE(labels().empty());
  EXPECT_TRUE(shows("empty-hint"));
  // An empty history is still written in a form the reader accepts; history_file_ids() would fail
  // otherwise.
  EXPECT_TRUE(history_file_ids().empty());
  // The focused button went with its row; Escape on the page still closes the panel.
  dom_.key_down(dom_.root(), "Escape");
  EXPECT_FALSE(s->transfers.panel_open.peek());
}

TEST_F(TransfersPanelTest, DefaultsAndTheRelaySwitchWriteOneFieldEach) {
  // Set from outside the panel, to show that the select follows the stored value: the option
  // "2000" in the second select, the one for receiving, must come out selected.
  s->transfers.prefs.update([](auto& p) { p.download_limit_kbps = 2000; });
  settle();
  const auto selects = dom_.find_all(ui::by_tag("select"));
  ASSERT_EQ(selects.size(), 2u);
  EXPECT_EQ(dom_.attr(selects[0], "title"),
            "Applies to each file you send. You can change it on a transfer while it runs.");
  EXPECT_EQ(dom_.attr(selects[1], "title"),
            "Applies to each file you receive. You can change it on a transfer while it runs.");
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_attr("value", "2000"), selects[1]), "selected").has_value());

  set_rows({named("run", Direction::Send, Status::of(State::Active))});
  // Counted from the end, so that selects belonging to the running row can't shift the two
  // defaults. Both are looked up afresh for each event, as the first change may redraw the page.
  dom_.fire(dom_.find_all(ui::by_tag("select")).back(), ui::EventKind::change, {.value = "50000"});
  dom_.fire(dom_.find_all(ui::by_tag("select")).end()[-2], ui::EventKind::change, {.value = "1000"});
  auto prefs = s->transfers.prefs.peek();
  // The two events set different values, 50000 for receiving and 1000 for sending, so swapped or
  // overwritten fields would show.
  EXPECT_EQ(prefs.upload_limit_kbps, 1000u);
  EXPECT_EQ(prefs.download_limit_kbps, 50000u);
  EXPECT_FALSE(prefs.always_relay);
  EXPECT_FALSE(find_row("run")->limit_kbps.has_value()) << "a running transfer keeps its own limit";

  const auto footer = dom_.get(ui::by_class("perm-row"));
  EXPECT_EQ(
      dom_.attr(footer, "title"),
      "Slower, and uses the server's bandwidth, but nobody you send to or receive from sees your IP address");
  EXPECT_EQ(dom_.text(footer), "Always go through the server (hides my IP address)");
  dom_.toggle(dom_.get(ui::by_attr("role", "switch")));
  // `prefs` is a copy, so it has to be fetched again to see the effect of the switch.
  prefs = s->transfers.prefs.peek();
  EXPECT_TRUE(prefs.always_relay);
  EXPECT_EQ(prefs.upload_limit_kbps, 1000u);
  EXPECT_EQ(prefs.download_limit_kbps, 50000u);
  EXPECT_TRUE(dom_.checked(dom_.get(ui::by_attr("role", "switch"))));
}

TEST_F(TransfersPanelTest, ClosesOnTheBackdropEscapeAndTheCloseButtonOnly) {
  set_rows({named("done", Direction::Send, Status::of(State::Done))});
  // The backdrop takes the focus on opening, so keys reach the panel without a click first.
  EXPECT_EQ(dom_.focused(), dom_.find(ui::by_class("modal-backdrop")));
  // A count and not a flag: the open panel adds one, and closing must bring it back to 0.
  EXPECT_EQ(s->streams.video_suppressions.peek(), 1u);

  dom_.click(dom_.get(ui::by_class("transfers-body")));
  dom_.click(dom_.get(ui::by_class("transfers-limits")));
  dom_.key_down(dom_.get(ui::by_class("transfers-modal")), "Enter");
  EXPECT_TRUE(s->transfers.panel_open.peek()) << "clicks inside the box stay inside";

  // Escape pressed inside the box does close the panel, whereas the clicks and the Enter above did
  // not.
  dom_.key_down(dom_.get(ui::by_class("transfers-body")), "Escape");
  EXPECT_FALSE(s->transfers.panel_open.peek());
  EXPECT_FALSE(shows("transfers-modal"));
  EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
  EXPECT_EQ(s->transfers.rows.peek().size(), 1u) << "closing touches no transfer";

  for (const char* way : {"backdrop", "close"}) {
    // Each way closes the panel, so it is opened again for every round.
    s->transfers.panel_open.set(true);
    settle();
    ASSERT_TRUE(shows("transfers-modal"));
    // Wrapped in std::string because comparing two const char* values would compare addresses, not
    // text.
    dom_.click(dom_.get(ui::by_class(std::string(way) == "backdrop" ? "modal-backdrop" : "close-btn")));
    EXPECT_FALSE(s->transfers.panel_open.peek()) << way;
  }
}

}  // namespace
}  // namespace kestrune::testing
