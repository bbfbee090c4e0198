// The transfers popover: which rows it keeps (running ones, and those that
// ended in this run and were not removed from it), at most five, the count
// in its header, its two buttons, and when it shows at all.
#include <gtest/gtest.h>

#include "state/transfer_history.hpp"
#include "transfers_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::transfers::app_started;
using components::transfers::TransferPopover;

class TransferPopoverTest : public TransfersTest {
 protected:
  TransferPopoverTest() { mount_with_dialogs(ui::component(TransferPopover, s)); }

  // A row that ended `ago` seconds after (negative: before) this run began.
  static Transfer ended(std::string id, Status status, std::int64_t after_start) {
    Transfer t = row(std::move(id), Direction::Send, std::move(status));
    t.finished = static_cast<std::uint64_t>(static_cast<std::int64_t>(app_started()) + after_start);
    return t;
  }
  [[nodiscard]] std::vector<std::string> shown_ids() const {
    std::vector<std::string> names;
    for (auto n : dom_.find_all(ui::by_class("transfer-name"))) names.push_back(dom_.text(n));
    return names;
  }
  [[nodiscard]] std::string header() const {
    return dom_.text(dom_.get(ui::by_class("transfer-popover-header")));
  }
  static Transfer named(Transfer t) {
    t.file_name = t.id;
    return t;
  }
};

TEST_F(TransferPopoverTest, KeepsRunningRowsAndThoseEndedInThisRun) {
  (void)app_started();
  set_rows({named(ended("old-done", Status::of(State::Done), -60)),
            named(row("offer", Direction::Receive, Status::of(State::Offered))),
            named(ended("new-done", Status::of(State::Done), 0)),
            named(ended("unfinished", Status::of(State::Interrupted), -5)),
            named(row("active", Direction::Send, Status::of(State::Active))), named([] {
              Transfer t = row("never", Direction::Send, Status::failed("x"));
              t.finished.reset();
              return t;
            }())});
  EXPECT_EQ(shown_ids(), (std::vector<std::string>{"offer", "new-done", "active"}));
  EXPECT_EQ(header(), "Transfers · 1 active") << "the offer is not counted";
  // Only the ended row may be removed from the popover.
  EXPECT_EQ(dom_.find_all(ui::by_attr("title", "Remove from list")).size(), 1u);

  set_rows({named(row("offer", Direction::Receive, Status::of(State::Offered)))});
  EXPECT_EQ(header(), "Transfers");
  set_rows({ended("old-done", Status::of(State::Done), -60)});
  EXPECT_FALSE(shows("transfer-popover")) << "history of earlier runs alone shows nothing";
}

TEST_F(TransferPopoverTest, FiveRowsAtMostAndTheCountOfThose) {
  std::vector<Transfer> rows;
  for (int i = 0; i < 7; ++i)
    rows.push_back(named(row("a" + std::to_string(i), Direction::Send, Status::of(State::Active))));
  set_rows(rows);
  EXPECT_EQ(shown_ids(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));
  EXPECT_EQ(header(), "Transfers · 5 active");
}

TEST_F(TransferPopoverTest, RemovingARowLeavesItInTheList) {
  set_rows({named(ended("done", Status::of(State::Done), 1)),
            named(row("waiting", Direction::Send, Status::of(State::Waiting)))});
  dom_.click(dom_.get(ui::by_attr("title", "Remove from list")));
  EXPECT_EQ(shown_ids(), std::vector<std::string>{"waiting"});
  EXPECT_EQ(s->transfers.rows.peek().size(), 2u) << "the row stays in the history";
  // A row that moves into the place of the removed one keeps its own state.
  set_rows({named(ended("done2", Status::of(State::Cancelled), 1)),
            named(ended("done", Status::of(State::Done), 1))});
  EXPECT_EQ(shown_ids(), std::vector<std::string>{"done2"});
}

TEST_F(TransferPopoverTest, HideAndThePanelKeepItAway) {
  set_rows({named(row("active", Direction::Send, Status::of(State::Active)))});
  ASSERT_TRUE(shows("transfer-popover"));

  dom_.click(dom_.get(ui::by_attr("title", "Open transfers")));
  EXPECT_TRUE(s->transfers.panel_open.peek());
  EXPECT_FALSE(shows("transfer-popover")) << "not shown while the panel is open";
  s->transfers.panel_open.set(false);
  settle();
  EXPECT_TRUE(shows("transfer-popover"));

  dom_.click(dom_.get(ui::by_attr("title", "Hide (transfers keep going)")));
  EXPECT_TRUE(s->transfers.popover_hidden.peek());
  EXPECT_FALSE(shows("transfer-popover"));
  // The row finishing does not bring it back; a new offer does.
  state::transfers::set_status(s->transfers.rows, "active", Status::of(State::Done));
  settle();
  EXPECT_FALSE(shows("transfer-popover"));
  engine_control::transfers::on_offer(engine_control::transfers::Host{.transfers = s->transfers}, kServer,
                                      "o1",
                                      {{"event", "file_offer"},
                                       {"from_user", "u-ada"},
                                       {"from_name", "ada"},
                                       {"name", "song.ogg"},
                                       {"size", 10}});
  settle();
  EXPECT_TRUE(shows("transfer-popover"));
  EXPECT_EQ(shown_ids(), (std::vector<std::string>{"song.ogg", "active"}));
}

// Once all it shows has ended it goes with a click outside it, like every
// popover (Escape inside it works at any time); while a transfer runs or an
// offer waits, clicks outside reach what they aim at. It appears by itself,
// so its backdrop leaves the focus where the user types.
TEST_F(TransferPopoverTest, OnceItsTransfersEndAClickOutsideHidesIt) {
  for (const bool by_click : {true, false}) {
    SCOPED_TRACE(by_click ? "click outside" : "Escape");
    s->transfers.popover_hidden.set(false);
    set_rows({named(row("offer", Direction::Receive, Status::of(State::Offered))),
              named(row("active", Direction::Send, Status::of(State::Active)))});
    ASSERT_TRUE(shows("transfer-popover"));
    EXPECT_FALSE(shows("context-backdrop")) << "nothing outside it waits for a click while they run";
    if (by_click) {
      set_rows({named(ended("declined", Status::of(State::Declined), 1)),
                named(ended("active", Status::of(State::Done), 1))});
      ASSERT_TRUE(shows("transfer-popover"));
      ASSERT_TRUE(shows("context-backdrop"));
      EXPECT_FALSE(dom_.focused().has_value()) << "the backdrop took the focus as it came";
      dom_.click(dom_.get(ui::by_class("context-backdrop")));
    } else {
      dom_.key_down(dom_.get(ui::by_class("transfer-name")), "Escape");
    }
    EXPECT_TRUE(s->transfers.popover_hidden.peek());
    EXPECT_FALSE(shows("transfer-popover"));
    EXPECT_FALSE(shows("context-backdrop"));
  }
}

}  // namespace
}  // namespace kestrune::testing
