// The transfer row: its texts for every status, the size, speed and time
// conversions (with the values a plain cast would get wrong), the progress
// bar, the route label, the speed-limit select, the buttons each status
// offers and what they ask of the engine, and "Show in folder".
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "transfers_fixture.hpp"

namespace kestrune::testing {
namespace {

using components::transfers::human_size;
using components::transfers::limit_label;
using components::transfers::limit_options;
using components::transfers::LimitSelect;
using components::transfers::LimitSelectPropsWithOwner;
using components::transfers::parse_limit;
using components::transfers::progress_style;
using components::transfers::size_text;
using components::transfers::status_text;
using components::transfers::TransferRow;
using components::transfers::TransferRowPropsWithOwner;

// Below 1024 the count is printed whole; above that it has one decimal. The unit changes on the
// exact byte count, not on the rounded text, so 1'048'575 still reads "1024.0 KB" and one byte
// more reads "1.0 MB". GB is the largest unit: 5 shifted left by 40 is 5120 GB, and the largest
// 64-bit value is 2 to the power 34 GB.
TEST(TransferRowText, SizesInStepsOf1024) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {1'572'864, "1.5 MB"},
      {5ull << 40, "5120.0 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;

  // This row has no file count, so the size stands alone.
  Transfer t = TransfersTest::row("a", Direction::Send, Status::of(State::Done), 1'048'576);
  EXPECT_EQ(size_text(t), "1.0 MB");
  // A count that is set is written even when it is 0, and only 1 takes the singular.
  for (auto [files, text] : {std::pair<std::uint32_t, const char*>{1, "1 file · 1.0 MB"},
                             {3, "3 files · 1.0 MB"},
                             {0, "0 files · 1.0 MB"}}) {
    t.files = files;
    EXPECT_EQ(size_text(t), text);
  }
}

// Each case fills a row and compares the whole line, so separators and the invisible isolate
// characters around the name count too.
TEST(TransferRowText, StatusLineOfEveryStatus) {
  // NaN is neither above nor below any number, so a check written the wrong way round would let it
  // through. The line has to leave out speed and time for it, as it does for a negative speed.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The time left is the remaining bytes over the speed: 1024 bytes at 1 B/s are 1024 seconds,
  // "17m 4s". 10'000'000 bytes at 2048 B/s are about 4882 seconds, "1h 21m", with the seconds
  // dropped once there are hours. At 0.5 B/s the speed shows as 0 and no time is given. With 4096
  // bytes of 2048 the remainder stops at zero instead of wrapping round, and huge or infinite
  // speeds stop at the largest 64-bit value.
  struct Case {
    Direction direction;
    Status status;
    // For a waiting send, bytes decides the wording: 0 means the peer has yet to accept, while 10
    // means a transfer is being resumed. A waiting receive reads "to resume" even at 0, as its
    // offer was already accepted.
    std::uint64_t size, bytes;
    double speed;
    const char* text;
  } cases[] = {
      {Direction::Receive, Status::of(State::Offered), 2048, 0, 0,
       "\u2068ada\u2069 wants to send you this (2.0 KB)"},
      {Direction::Send, Status::of(State::Waiting), 2048, 0, 0, "Waiting for \u2068ada\u2069 to accept…"},
      {Direction::Send, Status::of(State::Waiting), 2048, 10, 0, "Waiting for \u2068ada\u2069 to resume…"},
      {Direction::Receive, Status::of(State::Waiting), 2048, 0, 0, "Waiting for \u2068ada\u2069 to resume…"},
      {Direction::Send, Status::of(State::Connecting), 2048, 0, 0, "Connecting to \u2068ada\u2069…"},
      {Direction::Receive, Status::of(State::Connecting), 2048, 0, 0, "Connecting from \u2068ada\u2069…"},
      {Direction::Send, Status::of(State::Active), 2048, 1024, 0, "1.0 KB of 2.0 KB"},
      {Direction::Send, Status::of(State::Active), 2048, 1024, 0.5, "1.0 KB of 2.0 KB · 0 B/s"},
      {Direction::Send, Status::of(State::Active), 2048, 1024, 1, "1.0 KB of 2.0 KB · 1 B/s · 17m 4s left"},
      {Direction::Send, Status::of(State::Active), 10'000'000, 0, 2048,
       "0 B of 9.5 MB · 2.0 KB/s · 1h 21m left"},
      {Direction::Send, Status::of(State::Active), 2048, 1000, 1048, "1000 B of 2.0 KB · 1.0 KB/s · 1s left"},
      {Direction::Send, Status::of(State::Active), 2048, 4096, 10, "4.0 KB of 2.0 KB · 10 B/s · 0s left"},
      {Direction::Send, Status::of(State::Active), 2048, 0, nan, "0 B of 2.0 KB"},
      {Direction::Send, Status::of(State::Active), 2048, 0, -5, "0 B of 2.0 KB"},
      {Direction::Send, Status::of(State::Active), 2048, 0, 1e300,
       "0 B of 2.0 KB · 17179869184.0 GB/s · 0s left"},
      {Direction::Send, Status::of(State::Active), 2048, 0, inf,
       "0 B of 2.0 KB · 17179869184.0 GB/s · 0s left"},
      {Direction::Send, Status::of(State::Done), 2048, 2048, 0, "Sent to \u2068ada\u2069 · 2.0 KB"},
      {Direction::Receive, Status::of(State::Done), 2048, 2048, 0, "Received from \u2068ada\u2069 · 2.0 KB"},
      {Direction::Send, Status::of(State::Declined), 2048, 0, 0, "\u2068ada\u2069 declined"},
      {Direction::Receive, Status::of(State::Declined), 2048, 0, 0, "You declined"},
      {Direction::Send, Status::cancelled(), 2048, 0, 0, "Cancelled"},
      {Direction::Send, Status::cancelled("No answer"), 2048, 0, 0, "Cancelled: No answer"},
      {Direction::Send, Status::failed("Disk full"), 2048, 0, 0, "Failed: Disk full"},
      {Direction::Receive, Status::of(State::Interrupted), 2048, 1024, 0, "Interrupted at 1.0 KB of 2.0 KB"},
  };
  for (const auto& c : cases) {
    Transfer t = TransfersTest::row("a", c.direction, c.status, c.size, c.bytes);
    // Set apart from the rest because the row helper is given no speed here.
    t.speed = c.speed;
    EXPECT_EQ(status_text(t), c.text) << debug_text(c.status) << " speed " << c.speed;
  }
  // The peer's name is isolated and its controls written out.
  Transfer spoof = TransfersTest::row("c", Direction::Receive, Status::of(State::Offered), 1024);
  // U+202E makes the text after it run right to left, so a raw one could reorder the rest of the
  // sentence. It must come out as the visible "[U+202E]".
  spoof.peer_name = "\u202Eada";
  EXPECT_EQ(status_text(spoof), "\u2068[U+202E]ada\u2069 wants to send you this (1.0 KB)");
  // An offered batch names its file count.
  Transfer batch = TransfersTest::row("b", Direction::Receive, Status::of(State::Offered), 1024);
  // The count joins the size inside the brackets, in the same "3 files · 1.0 KB" form that
  // size_text gives.
  batch.files = 3;
  EXPECT_EQ(status_text(batch), "\u2068ada\u2069 wants to send you this (3 files · 1.0 KB)");
}

// One byte of three gives 33.3, rounded to one decimal. A size of 0 has to give a full bar
// whatever bytes says, since dividing by it would produce no usable width.
TEST(TransferRowText, ProgressWidth) {
  struct Case {
    std::uint64_t size, bytes;
    const char* style;
  } cases[] = {{2048, 1024, "width: 50.0%;"},
               {3, 1, "width: 33.3%;"},
               {0, 0, "width: 100.0%;"},
               {0, 5, "width: 100.0%;"},
               {2048, 0, "width: 0.0%;"}};
  for (const auto& c : cases)
    EXPECT_EQ(
        progress_style(TransfersTest::row("a", Direction::Send, Status::of(State::Active), c.size, c.bytes)),
        c.style);
}

TEST(LimitSelectOptions, LabelsAndACustomValue) {
  // The largest unit that divides the value evenly is chosen: 3'000'000 is "3 Gbit/s", but
  // 2'500'000 stays at "2500 Mbit/s" and 1500 at "1500 kbit/s". Zero means no limit.
  struct Label {
    std::uint32_t kbps;
    const char* text;
  } labels[] = {{0, "No limit"},         {1000, "1 Mbit/s"},
                {1'000'000, "1 Gbit/s"}, {2'500'000, "2500 Mbit/s"},
                {1500, "1500 kbit/s"},   {3'000'000, "3 Gbit/s"}};
  for (const auto& l : labels) EXPECT_EQ(limit_label(l.kbps), l.text);

  // 0 is already one of the standard choices, so asking for it adds no entry.
  EXPECT_EQ(limit_options(0).size(), 11u);
  // A value outside the standard list is added in its sorted place, here between 1000 and 2000, so
  // the select can show a limit that isn't one of its own choices.
  const auto with_custom = limit_options(1500);
  ASSERT_EQ(with_custom.size(), 12u);
  EXPECT_EQ(with_custom[1], 1000u);
  EXPECT_EQ(with_custom[2], 1500u);
  EXPECT_EQ(with_custom[3], 2000u);

  // The whole text has to be a number that fits 32 bits, with one leading plus allowed. 4294967295
  // is the largest that fits; the next one must be refused, because cut to 32 bits it would become
  // 0, which means no limit.
  for (auto [text, value] : {std::pair<const char*, std::optional<std::uint32_t>>{"5000", 5000},
                             {"+7", 7},
                             {"4294967295", 4294967295u},
                             {"4294967296", std::nullopt},
                             {"-1", std::nullopt},
                             {"", std::nullopt},
                             {"+", std::nullopt},
                             {"12a", std::nullopt},
                             {" 12", std::nullopt}})
    EXPECT_EQ(parse_limit(text), value) << text;
}

class LimitSelectTest : public TransfersTest {};

TEST_F(LimitSelectTest, ShowsTheValueSelectedAndReportsChoices) {
  // Shared with the callback, which holds its own reference and so can write to the list for as
  // long as the component keeps it.
  auto chosen = std::make_shared<std::vector<std::uint32_t>>();
  mount(ui::component(LimitSelect, LimitSelectPropsWithOwner{
                                       1500, "Cap it", ui::Callback<std::uint32_t>([chosen](std::uint32_t v) {
                                         chosen->push_back(v);
                                       })}));
  const auto select = dom_.get(ui::by_tag("select"));
  EXPECT_EQ(cls_of(select), "text-input transfer-limit");
  EXPECT_EQ(dom_.attr(select, "title"), "Cap it");
  const auto options = dom_.find_all(ui::by_tag("option"));
  // Stops the test here if the list is shorter, before options[2] is read.
  ASSERT_EQ(options.size(), 12u);
  EXPECT_EQ(dom_.attr(options[2], "value"), "1500");
  EXPECT_EQ(dom_.text(options[2]), "1500 kbit/s");
  // The custom value sits at index 2, after 0 and 1000, and it has to be the selected one rather
  // than its nearest standard neighbour.
  EXPECT_TRUE(dom_.attr(options[2], "selected").has_value());
  EXPECT_FALSE(dom_.attr(options[1], "selected").has_value());

  dom_.fire(select, ui::EventKind::change, {.value = "20000"});
  // "fast" doesn't parse, so the callback must not run; a report of 0 would lift the limit.
  dom_.fire(select, ui::EventKind::change, {.value = "fast"});
  // The braces make a list with the single element 20000, not 20000 elements.
  EXPECT_EQ(*chosen, std::vector<std::uint32_t>{20000});
}

class TransferRowTest : public TransfersTest {
 protected:
  // Mounts the row from the Transfer it is given, not from the list in the state. A test whose
  // click should change the list therefore calls set_rows first and looks the row up again
  // afterwards. Each call starts a new counter, and without removable the callback stays empty,
  // which leaves out the "Remove from list" button.
  void show(const Transfer& t, bool removable = false) {
    removes_ = std::make_shared<int>(0);
    ui::Callback<> on_remove;
    // Captures the pointer by value, so a callback from an earlier mount still has its own counter
    // after removes_ is replaced.
    if (removable) on_remove = ui::Callback<>([n = removes_] { ++*n; });
    mount_with_dialogs(ui::component(TransferRow, TransferRowPropsWithOwner{s, t, on_remove}));
  }
  // Names each button by its title, or by its text when it has none, as with "Accept" and
  // "Decline". The order is that of the page, so comparisons also check the order.
  [[nodiscard]] std::vector<std::string> button_titles() const {
    std::vector<std::string> out;
    for (auto b : dom_.find_all(ui::by_tag("button")))
      out.push_back(dom_.attr(b, "title").value_or(dom_.text(b)));
    return out;
  }
  std::shared_ptr<int> removes_;
};

TEST_F(TransferRowTest, ElementsOfAnActiveRelayedSend) {
  // 1024 of 4096 bytes, which gives the bar its 25 percent below.
  Transfer t = row("t1", Direction::Send, Status::of(State::Active), 4096, 1024);
  t.path = "/home/me/notes.txt";
  t.relayed = true;
  t.file_name = "<b>notes</b>.txt";  // the peer's text, never markup
  show(t);
  const auto root = dom_.get(ui::by_class("transfer-row"));
  // The trailing space is part of the expected value: the status class follows it and is empty
  // here, while ended rows can have "done" or "failed" in that place.
  EXPECT_EQ(cls_of(root), "transfer-row ");
  EXPECT_EQ(dom_.attr(dom_.child_elements(dom_.get(ui::by_class("transfer-icon"))).at(0), "data-icon"),
            "arrow-up");
  const auto name = dom_.get(ui::by_class("transfer-name"));
  EXPECT_EQ(dom_.text(name), "<b>notes</b>.txt");
  EXPECT_EQ(dom_.attr(name, "title"), "<b>notes</b>.txt");
  // Had the name been taken as markup, a b element would exist.
  EXPECT_FALSE(dom_.find(ui::by_tag("b")).has_value());
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("transfer-bar-fill")), "style"), "width: 25.0%;");
  const auto via = dom_.get(ui::by_class("transfer-via"));
  EXPECT_EQ(dom_.text(via), "Relayed");
  EXPECT_EQ(dom_.attr(via, "title"), "Through the server: they can't see your IP address");
  // The element's text also takes in what follows the label, so just the 12 characters of "Upload
  // limit" are compared.
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-limit-row"))).substr(0, 12), "Upload limit");
  EXPECT_EQ(button_titles(), (std::vector<std::string>{"Cancel", "Show in folder"}));

  // Direct, then a route not known yet.
  t.relayed = false;
  show(t);
  EXPECT_EQ(dom_.text(dom_.get(ui::by_class("transfer-via"))), "Direct");
  EXPECT_EQ(dom_.attr(dom_.get(ui::by_class("transfer-via")), "title"),
            "Straight to them, not through the server");
  // relayed has three states, and unset must show no label rather than pass for "Direct".
  t.relayed.reset();
  show(t);
  EXPECT_FALSE(shows("transfer-via"));
}

TEST_F(TransferRowTest, PartsAndButtonsPerStatus) {
  struct Case {
    Direction direction;
    Status status;
    // A path alone doesn't bring "Show in folder". Sends with a path show it, while a receive
    // shows it when done but not while connecting, active, interrupted or failed.
    bool path;
    bool removable;
    const char* row_class;
    // The bar belongs to active and interrupted rows. The limit select is there from the offer
    // until the transfer is active and is gone for interrupted and ended rows, where there is no
    // speed to cap.
    bool bar, limit;
    std::vector<std::string> buttons;
  } cases[] = {
      {Direction::Receive,
       Status::of(State::Offered),
       false,
       false,
       "transfer-row ",
       false,
       true,
       {"Accept", "Decline"}},
      {Direction::Send,
       Status::of(State::Waiting),
       true,
       false,
       "transfer-row ",
       false,
       true,
       {"Cancel", "Show in folder"}},
      {Direction::Receive,
       Status::of(State::Connecting),
       true,
       false,
       "transfer-row ",
       false,
       true,
       {"Cancel"}},
      {Direction::Receive, Status::of(State::Active), true, false, "transfer-row ", true, true, {"Cancel"}},
      {Direction::Receive,
       Status::of(State::Interrupted),
       true,
       false,
       "transfer-row ",
       true,
       false,
       {"Resume", "Cancel (deletes what was received so far)"}},
      {Direction::Receive,
       Status::of(State::Done),
       true,
       true,
       "transfer-row done",
       false,
       false,
       {"Show in folder", "Remove from list"}},
      {Direction::Receive, Status::failed("x"), true, false, "transfer-row failed", false, false, {}},
      {Direction::Send,
       Status::of(State::Declined),
       true,
       true,
       "transfer-row ",
       false,
       false,
       {"Show in folder", "Remove from list"}},
      {Direction::Send, Status::cancelled(), false, false, "transfer-row ", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_text(c.status));
    Transfer t = row("t1", c.direction, c.status);
    if (c.path) t.path = "/home/me/notes.txt";
    show(t, c.removable);
    EXPECT_EQ(cls_of(dom_.get(ui::by_class("transfer-row"))), c.row_class);
    EXPECT_EQ(shows("transfer-bar"), c.bar);
    EXPECT_EQ(shows("transfer-limit-row"), c.limit);
    // Compares the full list, so an extra button fails the case just as a missing one does.
    EXPECT_EQ(button_titles(), c.buttons);
  }
}

TEST_F(TransferRowTest, LimitRowStartsFromTheDefaultsAndChangesTheRow) {
  // The two defaults differ, so reading the wrong direction's limit would select the wrong option.
  s->transfers.prefs.update([](auto& p) {
    p.upload_limit_kbps = 5000;
    p.download_limit_kbps = 20000;
  });
  // The row also has to be in the list, because the choice made below is written there and not to
  // the copy being shown.
  set_rows({row("r1", Direction::Receive, Status::of(State::Active))});
  show(s->transfers.rows.peek()[0]);
  auto select = dom_.get(ui::by_tag("select"));
  EXPECT_EQ(dom_.attr(select, "title"),
            "Cap how fast this file comes in — e.g. to keep a game or call smooth. Takes effect right away.");
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_attr("value", "20000")), "selected").has_value());

  dom_.fire(select, ui::EventKind::change, {.value = "1000"});
  EXPECT_EQ(find_row("r1")->limit_kbps, 1000u);

  // A row's own limit wins over the default; a send reads the upload default.
  Transfer send = row("s1", Direction::Send, Status::of(State::Waiting));
  show(send);
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_attr("value", "5000")), "selected").has_value());
  // A limit of 0 is a set value, "No limit", and differs from an unset one. It has to win over the
  // default of 5000 instead of falling back to it.
  send.limit_kbps = 0;
  show(send);
  EXPECT_TRUE(dom_.attr(dom_.get(ui::by_attr("value", "0")), "selected").has_value());
}

TEST_F(TransferRowTest, ButtonsCallTheEngine) {
  // Decline answers the offer and ends the row.
  set_rows({row("o1", Direction::Receive, Status::of(State::Offered))});
  show(s->transfers.rows.peek()[0]);
  // The button is looked up by its text because it has no title; the dereference relies on it
  // being there.
  dom_.click(*button_text("Decline", dom_.root()));
  EXPECT_EQ(find_row("o1")->status.state, State::Declined);
  auto frames = sent();
  // Each step expects exactly one frame, not a running total, so a click that sent two messages
  // would fail.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (nlohmann::json{{"accept", false}, {"action", "file_answer"}, {"transfer_id", "o1"}}));

  // Cancel of a waiting send without a session tells the peer and ends it.
  set_rows({row("w1", Direction::Send, Status::of(State::Waiting))});
  show(s->transfers.rows.peek()[0]);
  dom_.click(*button_titled("Cancel", dom_.root()));
  EXPECT_EQ(find_row("w1")->status, Status::cancelled());
  frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (nlohmann::json{{"action", "file_cancel"}, {"transfer_id", "w1"}}));

  // Resume of an interrupted receive asks the sender again.
  set_rows({row("i1", Direction::Receive, Status::of(State::Interrupted))});
  // Hidden beforehand so that the check below can see Resume bring the popover back.
  s->transfers.popover_hidden.set(true);
  show(s->transfers.rows.peek()[0]);
  dom_.click(*button_titled("Resume", dom_.root()));
  // The row waits for the sender's answer; the transfer isn't running again yet.
  EXPECT_EQ(find_row("i1")->status.state, State::Waiting);
  EXPECT_FALSE(s->transfers.popover_hidden.peek());
  frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0],
            (nlohmann::json{{"action", "file_resume"}, {"to_user", "u-ada"}, {"transfer_id", "i1"}}));

  // Cancelling an interrupted receive deletes its partial file.
  const fs::path partial = dir_.path() / "notes.txt.part";
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // click that should delete it.
  std::ofstream(partial) << "half";
  Transfer interrupted = row("i2", Direction::Receive, Status::of(State::Interrupted));
  interrupted.path = (dir_.path() / "notes.txt").string();
  // The partial file is recorded apart from path, which names the finished file. The deletion is
  // checked on the partial one.
  interrupted.partial = partial.string();
  set_rows({interrupted});
  show(interrupted);
  dom_.click(*button_titled("Cancel (deletes what was received so far)", dom_.root()));
  EXPECT_EQ(find_row("i2")->status, Status::cancelled());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(sent().empty()) << "an interrupted row has nobody waiting to be told";

  // Remove from list calls the owner's callback.
  show(row("d1", Direction::Send, Status::of(State::Done)), true);
  dom_.click(*button_titled("Remove from list", dom_.root()));
  EXPECT_EQ(*removes_, 1);
}

// Accepting has two steps, the dialog and its answer, and the row stays offered in between. So the
// status has to be checked again when an answer arrives, not just at the click.
TEST_F(TransferRowTest, AcceptAsksWhereAndASecondAcceptStartsNothing) {
  Transfer offer = row("o1", Direction::Receive, Status::of(State::Offered));
  offer.file_name = "song.ogg";
  set_rows({offer});
  show(offer);
  const auto accept = *button_text("Accept", dom_.root());
  dom_.click(accept);
  dom_.click(accept);  // the first save dialog is still open
  // Both clicks opened a dialog, as the first had no answer yet and the row was still offered.
  ASSERT_EQ(dialogs_->waiting.size(), 2u);
  EXPECT_EQ(dialogs_->asked[0].kind, "save");
  EXPECT_EQ(dialogs_->asked[0].text, "song.ogg");

  const fs::path first = dir_.path() / "first.ogg";
  dialogs_->answer(0, std::vector<fs::path>{first});
  // The answer is handled asynchronously, so the test polls for the change instead of reading the
  // row at once.
  ASSERT_TRUE(until([&] { return find_row("o1")->status.state == State::Connecting; }));
  EXPECT_EQ(find_row("o1")->path, first.string());
  dialogs_->answer(1, std::vector<fs::path>{dir_.path() / "second.ogg"});
  // Lets the second answer be handled before the path is checked; without it the check could pass
  // too early.
  settle();
  EXPECT_EQ(find_row("o1")->path, first.string()) << "the second answer found the row no longer offered";
  // One session was asked for (it fails at once: nobody is signed in here).
  const auto reports = updates();
  // Two answers must lead to one report. A second one would mean that the late answer had started
  // a session as well.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(std::get<transfer::StatusUpdate>(reports[0]).status,
            Status::failed("Not logged in to that server"));

  // A batch asks for a folder; a closed dialog changes nothing.
  Transfer batch = row("o2", Direction::Receive, Status::of(State::Offered));
  batch.files = 2;
  set_rows({batch});
  show(batch);
  // An empty answer, queued before the click, stands for a dialog closed without a choice.
  dialogs_->queued.push_back(std::nullopt);
  dom_.click(*button_text("Accept", dom_.root()));
  EXPECT_EQ(dialogs_->asked.back().kind, "folder");
  EXPECT_EQ(dialogs_->asked.back().text, "Choose where to save notes.txt");
  EXPECT_EQ(find_row("o2")->status.state, State::Offered);
  EXPECT_FALSE(find_row("o2")->path.has_value());
}

// For a single file the folder is the parent of its path: "/home/me/a.txt" opens "/home/me". For a
// received batch the path is itself the folder and opens unchanged. The bare name "a.txt" has no
// parent, so the button is there but a click opens nothing.
TEST_F(TransferRowTest, ShowInFolderOpensTheRightFolder) {
  struct Case {
    Direction direction;
    Status status;
    std::optional<std::uint32_t> files;
    const char* path;
    std::optional<fs::path> opened;  // none: no button, or nothing to open
    bool button;
  } cases[] = {
      {Direction::Send, Status::of(State::Waiting), std::nullopt, "/home/me/a.txt", "/home/me", true},
      {Direction::Receive, Status::of(State::Done), std::nullopt, "/home/me/dl/a.txt", "/home/me/dl", true},
      {Direction::Receive, Status::of(State::Done), 3, "/home/me/dl", "/home/me/dl", true},
      {Direction::Receive, Status::of(State::Active), std::nullopt, "/home/me/dl/a.txt", std::nullopt, false},
      {Direction::Send, Status::of(State::Done), std::nullopt, "a.txt", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Transfer t = row("t", c.direction, c.status);
    t.files = c.files;
    t.path = c.path;
    // Cleared for each case, so a folder opened by an earlier one can't satisfy this one.
    dialogs_->opened.clear();
    show(t);
    const auto open = button_titled("Show in folder", dom_.root());
    ASSERT_EQ(open.has_value(), c.button);
    // The case expects no button, so there is nothing to click.
    if (!open) continue;
    dom_.click(*open);
    if (c.opened)
      EXPECT_EQ(dialogs_->opened, std::vector<fs::path>{*c.opened});
    else
      EXPECT_TRUE(dialogs_->opened.empty());
  }
}

// The desktop's opener: xdg-open from PATH with the folder as its one
// argument, no shell between (a stub records its argv).
TEST(TransferRowOpener, StartsXdgOpenWithAnArgumentVector) {
  TempDir dir;
  const fs::path record = dir.path() / "argv";
  const fs::path stub = dir.path() / "xdg-open";
  // Writes one argument per line to a temporary name and then renames it. The record thus appears
  // complete, and the loop below, which waits for it to exist, can't read half of it.
  std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string()
                      << ".tmp'\nmv '" << record.string() << ".tmp' '" << record.string() << "'\n";
  fs::permissions(stub, fs::perms::owner_all);
  // The stub's folder comes first so that it is found before an installed xdg-open. The old value
  // is kept because the stub itself needs mv.
  const std::string path = dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ScopedEnv on_path("PATH", path);
  rt::Runtime runtime{rt::RuntimeOptions{1, 1}};
  // The quote, the $( ), the semicolon and the spaces would each be split or interpreted by a
  // shell. The folder is never created, as only its name matters here.
  const fs::path folder = dir.path() / "it's a $(folder); rm -rf ~";
  desktop::file_chooser::desktop_dialogs()->open(folder);
  // Waits at most 200 times 10 milliseconds, two seconds, for the separate process to write its
  // record.
  for (int i = 0; i < 200 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::string line;
  std::vector<std::string> argv;
  while (std::getline(in, line)) argv.push_back(line);
  // A single element equal to the whole name shows that nothing was split or expanded. If the stub
  // never ran, the list is empty and the comparison fails.
  EXPECT_EQ(argv, std::vector<std::string>{folder.string()});
}

}  // namespace
}  // namespace kestrune::testing
