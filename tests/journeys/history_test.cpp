// Reading a long channel back with the mouse wheel: the older pages come in
// before the reader gets to them, no empty stretch of the list shows on the
// way, and the rows do not jump when a page is put in front of them.
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "support/journey/journey.hpp"
#include "support/test_server/server.hpp"

namespace kestrune::testing::journey {
namespace {

// Watches every frame of the list: how much of its view is an unrendered
// spacer (a blank stretch) and whether the row at the top of the view
// moved up the screen (the list jumping back towards newer messages while
// the reader turns the wheel towards older ones). `travel` adds up how far
// the rows moved down the screen: the distance the wheel carried the reader.
constexpr const char* kWatch = R"(
const list = document.getElementById('chat-messages');
if (!list) return false;
const w = window.__historyWatch = { frames: 0, blank: 0, worstBlank: 0, jumps: 0, worstJump: 0, travel: 0, ref: null, log: [] };
const firstInView = (top, bottom) => {
  for (const row of list.children) {
    if (row.dataset.kkey === undefined) continue;
    const r = row.getBoundingClientRect();
    if (r.bottom > top && r.top < bottom) return row;
  }
  return null;
};
const frame = () => {
  if (window.__historyWatch !== w) return;
  w.frames++;
  const top = list.getBoundingClientRect().top + list.clientTop, bottom = top + list.clientHeight;
  let blank = 0;
  for (const spacer of list.querySelectorAll('.kvlist-spacer')) {
    const r = spacer.getBoundingClientRect();
    blank += Math.max(0, Math.min(r.bottom, bottom) - Math.max(r.top, top));
  }
  if (blank > 0.5) { w.blank++; w.worstBlank = Math.max(w.worstBlank, blank); }
  if (w.ref && w.ref.row.isConnected) {
    const moved = w.ref.y - w.ref.row.getBoundingClientRect().top;
    if (moved < 0) w.travel -= moved;
    if (moved > 4) {
      w.jumps++; w.worstJump = Math.max(w.worstJump, moved);
      if (w.log.length < 12) w.log.push({ moved, was: w.ref.top, top: list.scrollTop, spacerWas: w.ref.spacer,
        spacer: list.querySelector('.kvlist-spacer').offsetHeight, key: w.ref.row.dataset.kkey, rows: list.querySelectorAll('[data-kkey]').length });
    }
  }
  const row = firstInView(top, bottom);
  w.ref = row ? { row, y: row.getBoundingClientRect().top, top: list.scrollTop, spacer: list.querySelector('.kvlist-spacer').offsetHeight } : null;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
return true;)";

constexpr const char* kReport =
    "const w = window.__historyWatch; return w ? { frames: w.frames, blank: w.blank, worstBlank: "
    "w.worstBlank,"
    " jumps: w.jumps, worstJump: w.worstJump, travel: Math.round(w.travel), log: w.log } : null;";

// At the first message: the list at its top under the beginning-of-channel line.
constexpr const char* kAtBeginning =
    "const hint = document.querySelector('.chat-messages .scroll-top-hint');"
    " const list = document.getElementById('chat-messages');"
    " return !!hint && hint.textContent.startsWith('This is the beginning of') && list.scrollTop < 1;";

// Messages loaded so far: the rendered rows and the rows the spacers stand for.
constexpr const char* kLoaded =
    "const list = document.getElementById('chat-messages');"
    " const rows = list.querySelectorAll('[data-kkey]').length;"
    " const spacers = [...list.querySelectorAll('.kvlist-spacer')].reduce((n, s) => n + s.offsetHeight, 0);"
    " return rows + Math.round(spacers / 40);";

// Where the newest message stands in the list's view: whole when its box
// lies inside the view (below its top, above its foot).
std::string fmt_newest(const std::string& id) {
  return "const l = document.getElementById('chat-messages'); const m = document.getElementById(" +
         Json(id).dump() +
         ");"
         " if (!l || !m) return { whole: false, found: !!m };"
         " const v = l.getBoundingClientRect(), r = m.getBoundingClientRect();"
         " const top = v.top + l.clientTop, foot = top + l.clientHeight;"
         " return { whole: r.top >= top - 0.5 && r.bottom <= foot + 0.5, top: r.top - top, foot: foot - "
         "r.bottom,"
         " gap: l.scrollHeight - l.scrollTop - l.clientHeight };";
}

class History : public OneServerJourney {};

TEST_F(History, TheWheelReadsBackThroughTenThousandMessagesWithoutBlankRowsOrJumps) {
  using Clock = std::chrono::steady_clock;
  const std::size_t total = server_->world().messages.at(server_->channel_id("general")).size();
  ASSERT_EQ(total, 10'000u);

  const std::string newest_id =
      "msg-" + server_->world().messages.at(server_->channel_id("general")).back().id;
  Program& a = app();
  step("general");
  ASSERT_TRUE(a.wait_ready()) << a.output();
  ASSERT_TRUE(a.click_text(".channel-btn", "general")) << a.last_error();
  ASSERT_TRUE(a.wait_until("return document.querySelectorAll('.chat-messages .message').length >= 10;", 30s));
  const auto list = a.rect(".chat-messages");
  ASSERT_TRUE(list);
  // Watched once the newest rows have settled at the bottom of the view.
  ASSERT_TRUE(
      a.wait_until("const l = document.getElementById('chat-messages');"
                   " return l.scrollHeight - l.scrollTop - l.clientHeight <= 2;",
                   10s))
      << "the list did not settle at the bottom: " << a.page(fmt_newest(newest_id)).value_or(Json()).dump();
  // ... and come to rest, with the newest message whole in the view, not cut off at its foot.
  EXPECT_TRUE(a.settled_rect("#" + newest_id)) << "the newest row keeps moving";
  const auto newest = a.page(fmt_newest(newest_id));
  ASSERT_TRUE(newest && newest->is_object() && newest->at("whole") == Json(true))
      << (newest ? newest->dump() : "no answer");
  ASSERT_EQ(a.page(kWatch), Json(true));

  step("wheel up");
  // A person spinning the wheel without a pause, about 65 notches a second.
  const auto limit = std::chrono::seconds(60);  // CI's budget: enough to show the pace and the jumps
  const auto start = Clock::now();
  bool reached = false, lived = true;
  int notches = 0;
  while (!reached && lived && Clock::now() - start < limit) {
    desktop().wheel(list->centre(), -20);
    notches += 20;
    reached = a.page(kAtBeginning) == Json(true);
    if (notches % 200 == 0) lived = web_processes_lived();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A page loaded again after its web process ended holds none of the
  // watch's figures: the end is the failure to report.
  ASSERT_TRUE(lived && web_processes_lived());
  const auto report = a.page(kReport);
  const auto loaded = a.page(kLoaded);
  // The text of the rows where the wheel stopped.
  const std::string shown = a.text(".chat-messages .message .message-content");
  step("where the wheel stopped");
  const std::string output = a.output();
  ASSERT_TRUE(report && report->is_object())
      << a.last_error() << "\nthe program's output ends:\n"
      << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
  // How far the notches carried the rows is reported, not asserted: under
  // load the wheel's events are taken at the machine's pace.
  std::printf(
      "history: %s the first of %zu messages after %.1f s and %d notches of wheeling (%s loaded); %s\n",
      reached ? "reached" : "did not reach", total, seconds, notches, loaded ? loaded->dump().c_str() : "?",
      report->dump().c_str());
  RecordProperty("seconds_wheeling", std::to_string(seconds));
  RecordProperty("frames", report->dump());

  EXPECT_FALSE(shown.empty()) << "rows show where the wheel stopped";
  EXPECT_EQ(report->at("jumps"), 0) << "the rows stay put when older rows come in front of them";
  EXPECT_EQ(report->at("blank"), 0) << "no empty stretch of the list shows while wheeling";
  if (reached) EXPECT_EQ(loaded, Json(total)) << "every message is in the list at its top";
}

}  // namespace
}  // namespace kestrune::testing::journey
