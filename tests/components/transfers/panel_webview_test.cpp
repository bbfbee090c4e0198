// The transfers panel in the real window against the seeded test server,
// over a "transfers.json" holding a row of every status: the rows that were
// running come back interrupted, the unanswered offer is gone, and the rest
// sit under History with their texts (screenshot transfers_panel.png in the
// build tree).
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "state/app_state.hpp"
#include "state/transfer_history.hpp"
#include "support/seeded_app.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transfer::Direction;
using transfer::State;
using transfer::Status;
using transfer::Transfer;

// Builds one row with fixed peer, size and times, so the texts the tests expect differ only by
// status, direction, name and bytes. The number n ends the id, so rows used together need
// different numbers.
Transfer history_row(int n, Direction direction, Status status, std::string name, std::uint64_t bytes) {
  Transfer t;
  t.id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
  t.direction = direction;
  t.server = "127.0.0.1:1";
  t.peer_id = "u-ada";
  t.peer_name = "ada";
  t.file_name = std::move(name);
  t.size = 3'500'000;
  t.bytes = bytes;
  // Reads t.file_name because name was moved from just above and can no longer be relied on.
  t.path = "/home/tester/Downloads/" + t.file_name;
  t.status = std::move(status);
  t.started = 1'700'000'000;
  // Set whatever the status is, so a test that wants a row still running has to reset finished
  // itself.
  t.finished = 1'700'000'100;
  return t;
}

class TransfersWebview : public SeededAppTest {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the file written here is already
  // in place when the program reads its configuration.
  TransfersWebview() {
    // The fixture's configuration folder is set before SetUp starts the program.
    const fs::path config = std::getenv("KESTRUNE_CONFIG_DIR");
    std::vector<Transfer> rows = {
        history_row(1, Direction::Receive, Status::of(State::Offered), "offered.zip", 0),
        history_row(2, Direction::Send, Status::of(State::Waiting), "waiting.pdf", 0),
        history_row(3, Direction::Receive, Status::of(State::Connecting), "connecting.ogg", 0),
        history_row(4, Direction::Send, Status::of(State::Active), "active.mkv", 1'200'000),
        history_row(5, Direction::Send, Status::of(State::Done), "done.png", 3'500'000),
        history_row(6, Direction::Send, Status::of(State::Declined), "declined.txt", 0),
        history_row(7, Direction::Receive, Status::cancelled("No answer"), "cancelled.iso", 0),
        history_row(8, Direction::Receive, Status::failed("The file didn't arrive intact"),
                    "a very long file name that the stylesheet has to cut short somewhere.tar.gz", 0),
        history_row(9, Direction::Receive, Status::of(State::Interrupted), "interrupted.flac", 900'000),
    };
    // Index 4 is "done.png". With a count of 3 its status gains the "3 files" piece that the panel
    // test expects.
    rows[4].files = 3;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so the program can't find it half written.
    std::ofstream(config / "transfers.json") << state::transfers::history_text(rows);
  }
};

TEST_F(TransfersWebview, PanelOverARowOfEveryStatus) {
  ASSERT_TRUE(page_until("return !!document.querySelector('.transfers-btn');",
                         [](const ui::Json& v) { return v.get<bool>(); }));
  ASSERT_TRUE(page("document.querySelector('.transfers-btn').click(); return true;"));
  // The script answers null until the panel exists, and the predicate accepts only an object, so
  // polling goes on until then or until 20 seconds pass. Labels, rows, width and focus come from
  // one run of the script and so describe the same moment. The name at index 7 is the long one; a
  // scrollWidth above clientWidth means its text is wider than its box.
  auto shown = page_until(
      "const m = document.querySelector('.transfers-modal');"
      " if (!m) return null;"
      " return {labels: [...m.querySelectorAll('.transfers-section-label')].map(l => l.textContent),"
      " rows: [...m.querySelectorAll('.transfer-row')].map(r => "
      "r.querySelector('.transfer-status').textContent),"
      " width: m.getBoundingClientRect().width,"
      " cut: (() => { const n = m.querySelectorAll('.transfer-name')[7]; return n.scrollWidth > "
      "n.clientWidth; })(),"
      " focused: document.activeElement === document.querySelector('.modal-backdrop')};",
      [](const ui::Json& v) { return v.is_object(); }, 20s);
  ASSERT_TRUE(shown && shown->is_object()) << "no transfers panel";
  std::cout << "panel: " << shown->dump() << "\n";
  // textContent joins the text of nested elements, so the heading "History" and the "Clear" inside
  // the same label read as one word.
  EXPECT_EQ((*shown)["labels"], ui::Json::array({"In progress", "HistoryClear"}));
  // Nine rows were written and eight are expected, as the offered one is dropped. The four
  // interrupted rows come first, so "interrupted.flac", last in the file, moves ahead of
  // "done.png" and the failed row with the long name ends up last. Sizes divide by 1024: 3'500'000
  // bytes are 3.3 MB, 1'200'000 are 1.1 MB and 900'000 are 878.9 KB.
  EXPECT_EQ((*shown)["rows"], ui::Json::array({
                                  "Interrupted at 0 B of 3.3 MB",
                                  "Interrupted at 0 B of 3.3 MB",
                                  "Interrupted at 1.1 MB of 3.3 MB",
                                  "Interrupted at 878.9 KB of 3.3 MB",
                                  "Sent to \u2068ada\u2069 · 3 files · 3.3 MB",
                                  "\u2068ada\u2069 declined",
                                  "Cancelled: No answer",
                                  "Failed: The file didn't arrive intact",
                              }));
  EXPECT_EQ((*shown)["width"], 560);
  EXPECT_EQ((*shown)["cut"], true) << "a long name is cut by the stylesheet";
  // Real key presses go to the focused element, so the backdrop needs the focus for Escape to
  // reach the handler tried below.
  EXPECT_EQ((*shown)["focused"], true);

  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "transfers_panel.png");
  // Has to come before the dereference below, as screenshot may return nothing.
  ASSERT_TRUE(colours);
  EXPECT_GT(*colours, 20u) << "the window looks blank";

  // Escape closes it.
  ASSERT_TRUE(
      page("document.querySelector('.modal-backdrop').dispatchEvent(new KeyboardEvent('keydown',"
           " {key: 'Escape', bubbles: true})); return true;"));
  // Polls rather than looking once, since the panel may still be in the page when the script that
  // sent the key returns.
  EXPECT_TRUE(page_until(
      "return !document.querySelector('.transfers-modal');", [](const ui::Json& v) { return v.get<bool>(); },
      10s));
}

TEST_F(TransfersWebview, ThePopoverIsSolidAndKeepsOffTheComposerAndTheMembers) {
  // A glass theme, where a popover's own colour lets what lies behind read through.
  app_state()->prefs.theme.set("obsidian");
  auto running = history_row(10, Direction::Receive, Status::of(State::Active), "running.iso", 1'000'000);
  // history_row gave it an end time, which a running transfer doesn't have.
  running.finished.reset();
  app_state()->transfers.rows.update([&](auto& rows) { rows.insert(rows.begin(), running); });
  // Null is returned until the popover, the composer, the member list and the glass theme are all
  // present, so the colour isn't read under the earlier theme. Two boxes overlap when each starts
  // before the other ends on both axes; boxes that merely touch, one ending at 300 and the next
  // starting at 300, do not. A background counts as solid when it is written as rgb( or has an
  // alpha of 1. The last probe asks which element is topmost just inside the popover's corner.
  auto m = page_until(
      "const p = document.querySelector('.transfer-popover'),"
      " e = document.querySelector('.chat-input-wrap .emoji-trigger-btn'),"
      " u = document.querySelector('.users-panel');"
      " if (!p || !e || !u || !document.querySelector('.app[data-glass]')) return null;"
      " const a = p.getBoundingClientRect(), b = e.getBoundingClientRect(), c = u.getBoundingClientRect();"
      " const bg = getComputedStyle(p).backgroundColor;"
      " return {overlap: a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom,"
      " members: a.left < c.right && c.left < a.right && a.top < c.bottom && c.top < a.bottom,"
      " bg, solid: bg.startsWith('rgb(') || /, 1\\)$/.test(bg),"
      " top: a.top, titlebar: document.querySelector('.titlebar').getBoundingClientRect().bottom,"
      " onTop: document.elementFromPoint(a.left + 40, a.top + 30)?.closest('.transfer-popover') === p};",
      [](const ui::Json& v) { return v.is_object(); }, 30s);
  ASSERT_TRUE(m && m->is_object()) << "no popover beside a composer";
  EXPECT_FALSE((*m)["overlap"].get<bool>()) << "it covers the emoji button: " << m->dump();
  EXPECT_FALSE((*m)["members"].get<bool>()) << "it covers the member list: " << m->dump();
  EXPECT_TRUE((*m)["solid"].get<bool>()) << "what lies behind reads through: " << m->dump();
  // Page coordinates grow downwards, so a top at or beyond the title bar's bottom means the
  // popover starts below it.
  EXPECT_GE((*m)["top"].get<double>(), (*m)["titlebar"].get<double>()) << m->dump();
  EXPECT_TRUE((*m)["onTop"].get<bool>()) << m->dump();
  auto colours = screenshot(fs::path(KESTRUNE_SHOT_DIR) / "transfers_popover.png");
  ASSERT_TRUE(colours);
}

// The sender's running row in the narrow popover: its status breaks between
// its pieces, never inside one ("6s" and "left" stay together).
TEST_F(TransfersWebview, ARunningRowKeepsTheTimeLeftOnOneLine) {
  auto running = history_row(10, Direction::Send, Status::of(State::Active), "running.iso", 1'000'000);
  running.finished.reset();
  running.speed = 400'000;  // 2.5 MB to go: six seconds
  running.relayed = true;
  app_state()->transfers.rows.update([&](auto& rows) { rows.insert(rows.begin(), running); });
  // Walks the text nodes of the status to the one holding "6s left" and puts a range around those
  // seven characters. A range yields a rectangle for each line it touches, so the number of
  // different rounded tops is the number of lines. If no single node holds the words, the object
  // comes back without "lines". The "rows" value counts the lines of the whole status and serves
  // the failure message.
  auto m = page_until(
      "const s = [...document.querySelectorAll('.transfer-popover .transfer-status')]"
      " .find(e => e.textContent.includes('left'));"
      " if (!s) return null;"
      " const walk = document.createTreeWalker(s, NodeFilter.SHOW_TEXT); let node;"
      " while ((node = walk.nextNode()) && !node.data.includes('6s left')) {}"
      " if (!node) return {text: s.textContent};"
      " const r = document.createRange(); const at = node.data.indexOf('6s left');"
      " r.setStart(node, at); r.setEnd(node, at + 7);"
      " const lines = new Set([...r.getClientRects()].map(b => Math.round(b.top)));"
      " const all = document.createRange(); all.selectNodeContents(s);"
      " return {text: s.textContent, lines: lines.size,"
      "  rows: new Set([...all.getClientRects()].map(b => Math.round(b.top))).size};",
      [](const ui::Json& v) { return v.is_object(); }, 30s);
  ASSERT_TRUE(m && m->is_object()) << "no running row in the popover";
  // Tells a status whose wording is different from one that breaks in the wrong place, and prints
  // the text found.
  ASSERT_TRUE(m->contains("lines")) << m->dump();
  EXPECT_EQ((*m)["lines"], 1) << m->dump();
  screenshot(fs::path(KESTRUNE_SHOT_DIR) / "transfers_time_left.png");
}

}  // namespace
}  // namespace kestrune::testing
