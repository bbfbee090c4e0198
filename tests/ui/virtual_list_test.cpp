// Screens build their records with designated initializers; the runtime's
// records must take them without a -Wextra warning.
#pragma GCC diagnostic error "-Wmissing-field-initializers"

// The virtual list on the headless DOM: which rows it renders as rows come
// and go and as the page reports the view, and what a jump asks of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rt/runtime.hpp"
#include "ui/headless.hpp"
#include "ui/hooks.hpp"
#include "ui/html.hpp"
#include "ui/virtual_list.hpp"

namespace ui = kestrune::ui;
namespace rt = kestrune::rt;
using namespace ui::html;

namespace {

struct ChatProps {
  ui::Signal<std::vector<int>> ids;  // message ids, oldest first
  ui::Signal<std::size_t> jump_to;
  bool stick_to_bottom = true;
  double ahead_screens = 0;
  bool first_frame_in_view = false;
  double (*least_row_height)(std::size_t) = nullptr;  // rows of their own heights
  bool operator==(const ChatProps&) const = default;
};

int g_message_renders = 0;
int g_key_calls = 0;
std::optional<ui::VirtualList> g_list;  // the Chat's list, for the tests that scroll it

struct MessageProps {
  int id = 0;
  bool operator==(const MessageProps&) const = default;
};

ui::Element Message(const MessageProps& m) {
  ++g_message_renders;
  return p({cls("message")}, textf("message {}", m.id));
}

ui::Element Chat(const ChatProps& p) {
  const std::vector<int>& ids = p.ids.read();
  auto list = ui::use_virtual_list(
      {.count = ids.size(),
       .row_height = 20,
       .overscan = 5,
       .ahead_screens = p.ahead_screens,
       .initial_height = 200,
       .stick_to_bottom = p.stick_to_bottom,
       .first_frame_in_view = p.first_frame_in_view,
       .least_row_height =
           p.least_row_height ? std::function<double(std::size_t)>(p.least_row_height) : nullptr},
      [&](std::size_t i) {
        ++g_key_calls;
        return std::to_string(ids[i]);
      });
  g_list = list;
  return div(button({cls("jump"), on_click([list, to = p.jump_to](ui::Event&) {
                       list.scroll_to(to.peek(), ui::ScrollAlign::center);
                     })}),
             list.view({cls("messages")},
                       [&](std::size_t i) { return ui::component(Message, MessageProps{ids[i]}); }));
}

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i < last; ++i) out.push_back(i);
  return out;
}

class VirtualListView : public ::testing::Test {
 protected:
  void SetUp() override { g_message_renders = 0; }
  void TearDown() override { g_list.reset(); }
  void mount(std::vector<int> ids, bool stick_to_bottom = true, double ahead_screens = 0,
             bool first_frame_in_view = false) {
    ids_ = ui::create_signal(std::move(ids));
    jump_ = ui::create_signal(std::size_t{0});
    dom_.mount(
        ui::component(Chat, ChatProps{ids_, jump_, stick_to_bottom, ahead_screens, first_frame_in_view}));
  }
  ui::NodeId scroller() const { return dom_.get(ui::by_attr("data-kvlist")); }
  // The keys of the rendered rows, first and last, and how many.
  std::string rendered() const {
    std::vector<std::string> keys;
    for (ui::NodeId n : dom_.child_elements(scroller()))
      if (auto k = dom_.attr(n, "data-kkey")) keys.push_back(*k);
    if (keys.empty()) return "none";
    return keys.front() + ".." + keys.back() + " (" + std::to_string(keys.size()) + ")";
  }
  std::string spacer(std::size_t which) const {
    const auto spacers = dom_.find_all(ui::by_class("kvlist-spacer"), scroller());
    return spacers.size() == 2 ? dom_.attr(spacers[which], "style").value_or("") : "missing";
  }
  // What the page reports after a scroll that shows rows first..last.
  void scrolled(int first, int last, bool at_bottom) {
    dom_.fire(scroller(), ui::EventKind::scroll,
              {.client_height = 200,
               .first_row = std::to_string(first),
               .last_row = std::to_string(last),
               .at_bottom = at_bottom});
  }

  rt::Runtime runtime_{rt::RuntimeOptions{1, 1}};
  ui::HeadlessDom dom_;
  ui::Signal<std::vector<int>> ids_;
  ui::Signal<std::size_t> jump_;
};

TEST_F(VirtualListView, RendersOnlyTheViewAndItsMarginsWithSpacersForTheRest) {
  mount(range(0, 10000));
  // 200 px of 20 px rows and 5 rows of margin on each side, at the bottom.
  EXPECT_EQ(rendered(), "9980..9999 (20)");
  EXPECT_EQ(g_message_renders, 20);
  EXPECT_EQ(spacer(0), "height: 199600px;");
  EXPECT_EQ(spacer(1), "height: 0px;");
  EXPECT_EQ(dom_.attr(scroller(), "data-kvlist"), "bottom");
  EXPECT_TRUE(dom_.has_class(scroller(), "messages"));

  ui::HeadlessDom top;
  auto ids = ui::create_signal(range(0, 100));
  auto jump = ui::create_signal(std::size_t{0});
  top.mount(ui::component(Chat, ChatProps{ids, jump, false}));
  EXPECT_EQ(top.child_elements(top.get(ui::by_attr("data-kvlist", "top"))).size(),
            22u);  // 20 rows, 2 spacers
}

// A list on the window's first screen builds what its view shows and no
// more before that frame; the page's reports then move it as any other.
TEST_F(VirtualListView, AFirstScreenRendersTheRowsInViewAndTheReportsBringTheMargin) {
  mount(range(0, 10000), true, 0, true);
  EXPECT_EQ(rendered(), "9990..9999 (10)") << "200 px of 20 px rows, no margin";
  EXPECT_EQ(g_message_renders, 10);
  EXPECT_EQ(spacer(0), "height: 199800px;");
  ids_.write()->push_back(10000);
  dom_.settle();
  EXPECT_EQ(rendered(), "9991..10000 (10)") << "a render before any report keeps it that small";
  scrolled(9993, 10000, true);
  EXPECT_EQ(rendered(), "9991..10000 (10)") << "the rows in view, with room above them";
  scrolled(9991, 9998, false);
  EXPECT_EQ(rendered(), "9981..10000 (20)") << "near its edge, the margins come as for any window";

  ui::HeadlessDom top;
  auto ids = ui::create_signal(range(0, 100));
  auto jump = ui::create_signal(std::size_t{0});
  top.mount(ui::component(Chat, ChatProps{ids, jump, false, 0, true}));
  const ui::NodeId list = top.get(ui::by_attr("data-kvlist", "top"));
  EXPECT_EQ(top.child_elements(list).size(), 12u);  // 10 rows, 2 spacers
  top.fire(list, ui::EventKind::resize, {.client_height = 200, .first_row = "0", .last_row = "9"});
  top.settle();
  EXPECT_EQ(top.child_elements(list).size(), 22u) << "the first report brings the margin: 20 rows";
}

// Rows that say how short they can be (a message with its header against a
// grouped line) fill the first screen by those heights: no row built beyond
// the view, and never too few for it, however small the estimate.
TEST_F(VirtualListView, AFirstScreenOfRowsOfTheirOwnHeightsBuildsTheRowsThatFillIt) {
  using Least = double (*)(std::size_t);
  struct Case {
    const char* what;
    bool stick_to_bottom;
    int rows;
    Least least;
    const char* rendered;
  };
  const Case cases[] = {
      {"headers of 50 px, each with a line of 20 px under it", true, 100,
       [](std::size_t i) { return i % 2 == 0 ? 50.0 : 20.0; }, "94..99 (6)"},
      {"rows shorter than the estimate: more of them", true, 100, [](std::size_t) { return 10.0; },
       "80..99 (20)"},
      {"from the top", false, 100, [](std::size_t i) { return i % 2 == 0 ? 50.0 : 20.0; }, "0..5 (6)"},
      {"fewer rows than fill the view", true, 3, [](std::size_t) { return 50.0; }, "0..2 (3)"},
      {"a height of nothing counts a pixel", true, 1000, [](std::size_t) { return 0.0; }, "800..999 (200)"},
  };
  for (const Case& c : cases) {
    g_message_renders = 0;
    ui::HeadlessDom dom;
    auto ids = ui::create_signal(range(0, c.rows));
    auto jump = ui::create_signal(std::size_t{0});
    dom.mount(ui::component(Chat, ChatProps{ids, jump, c.stick_to_bottom, 0, true, c.least}));
    std::vector<std::string> keys;
    for (ui::NodeId n : dom.child_elements(dom.get(ui::by_attr("data-kvlist"))))
      if (auto k = dom.attr(n, "data-kkey")) keys.push_back(*k);
    const std::string got = keys.front() + ".." + keys.back() + " (" + std::to_string(keys.size()) + ")";
    EXPECT_EQ(got, c.rendered) << c.what;
    EXPECT_EQ(g_message_renders, static_cast<int>(keys.size())) << c.what;
  }
}

// A list whose first frame is waited for (the chat, the member list) and
// whose rows are all replaced (another channel) builds only the rows that
// fill the view, by the estimate or by the most the view has held, and no
// margin; the page's first report brings the margin.
TEST_F(VirtualListView, AFirstScreenListWhoseRowsAreAllReplacedRendersOnlyTheRowsInView) {
  struct Case {
    const char* what;
    bool stick_to_bottom;
    std::vector<std::pair<int, int>> seen;  // reports before the switch
    const char* first;                      // rendered after the switch
    int renders;
    std::pair<int, int> report;  // the page's first report after it
    const char* then;
  };
  const Case cases[] = {
      {"no report yet: 200 px of 20 px rows",
       true,
       {},
       "29990..29999 (10)",
       10,
       {29990, 29999},
       "29980..29999 (20)"},
      {"short rows: the 14 the view held",
       true,
       {{9990, 9999}, {9986, 9999}},
       "29986..29999 (14)",
       14,
       {29986, 29999},
       "29980..29999 (20)"},
      {"a top list starts at its start",
       false,
       {},
       "20000..20009 (10)",
       10,
       {20000, 20009},
       "20000..20039 (40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui::HeadlessDom dom;
    auto ids = ui::create_signal(c.stick_to_bottom ? range(0, 10000) : range(0, 100));
    auto jump = ui::create_signal(std::size_t{0});
    dom.mount(ui::component(Chat, ChatProps{ids, jump, c.stick_to_bottom, 3, true}));
    const ui::NodeId list = dom.get(ui::by_attr("data-kvlist"));
    const auto report = [&](std::pair<int, int> rows) {
      dom.fire(list, ui::EventKind::scroll,
               {.client_height = 200,
                .first_row = std::to_string(rows.first),
                .last_row = std::to_string(rows.second),
                .at_bottom = c.stick_to_bottom});
      dom.settle();
    };
    const auto shown = [&] {
      const auto rows = dom.find_all(ui::by_attr("data-kkey"), list);
      if (rows.empty()) return std::string("none");
      return *dom.attr(rows.front(), "data-kkey") + ".." + *dom.attr(rows.back(), "data-kkey") + " (" +
             std::to_string(rows.size()) + ")";
    };
    for (const auto& rows : c.seen) report(rows);
    g_message_renders = 0;
    ids.set(range(20000, 30000));
    dom.settle();
    EXPECT_EQ(shown(), c.first);
    EXPECT_EQ(g_message_renders, c.renders);
    report(c.report);
    EXPECT_EQ(shown(), c.then);
  }
}

TEST_F(VirtualListView, AnAppendAtTheBottomSlidesTheWindowWithAFewEdits) {
  mount(range(0, 10000));
  dom_.reset_edit_count();
  g_message_renders = 0;
  ids_.write()->push_back(10000);
  dom_.settle();
  EXPECT_EQ(rendered(), "9981..10000 (20)");
  EXPECT_EQ(g_message_renders, 1);  // the new row only
  EXPECT_LE(dom_.edit_count(), 10u);
  EXPECT_EQ(spacer(0), "height: 199620px;");
}

TEST_F(VirtualListView, AnAppendWhileReadingOlderRowsKeepsTheWindow) {
  mount(range(0, 10000));
  scrolled(9981, 9990, false);  // the user scrolled up a little
  const std::string before = rendered();
  ids_.write()->push_back(10000);
  dom_.settle();
  EXPECT_EQ(rendered(), before);
  EXPECT_EQ(spacer(1), "height: 100px;");  // the new row waits below, beside the margin
}

TEST_F(VirtualListView, AnAppendJustAboveTheBottomComesInBelowTheRowsInView) {
  mount(range(0, 10000));
  scrolled(9988, 9997, false);  // a few pixels up: the window still reaches the end
  g_message_renders = 0;
  ids_.write()->push_back(10000);
  dom_.settle();
  EXPECT_EQ(rendered(), "9980..10000 (21)");
  EXPECT_EQ(g_message_renders, 1);
  EXPECT_EQ(spacer(1), "height: 0px;");
}

TEST_F(VirtualListView, AReportFromInsideASpacerRendersTheRowsThere) {
  mount(range(0, 10000));
  // The scroll bar dragged to the middle: no rendered row is in view.
  dom_.fire(scroller(), ui::EventKind::scroll,
            {.scroll_top = 100000, .scroll_height = 200000, .client_height = 200});
  EXPECT_EQ(rendered(), "4995..5014 (20)");
  EXPECT_EQ(spacer(0), "height: 99900px;");
  // A report without rows and without a scroll position (a resize) moves nothing.
  dom_.fire(scroller(), ui::EventKind::scroll, {.client_height = 200});
  EXPECT_EQ(rendered(), "4995..5014 (20)");
  // Past the end: the last rows.
  dom_.fire(scroller(), ui::EventKind::scroll,
            {.scroll_top = 900000, .scroll_height = 200000, .client_height = 200});
  EXPECT_EQ(rendered(), "9980..9999 (20)");
}

struct FramedProps {
  ui::Signal<bool> hint;
  bool operator==(const FramedProps&) const = default;
};

ui::Element Framed(const FramedProps& p) {
  static const std::vector<int> ids = range(0, 100);
  auto list =
      ui::use_virtual_list({.count = ids.size(), .row_height = 20, .overscan = 5, .initial_height = 200},
                           [&](std::size_t i) { return std::to_string(ids[i]); });
  std::vector<ui::Element> above, below;
  above.push_back(ui::when(p.hint.get(), [] { return div({cls("hint")}, "Loading"); }));
  below.push_back(div({cls("footer")}));
  return list.view(
      {cls("messages")}, [&](std::size_t i) { return ui::component(Message, MessageProps{ids[i]}); },
      std::move(above), std::move(below));
}

TEST_F(VirtualListView, OtherChildrenSitOutsideTheSpacersAndComeAndGoAlone) {
  auto hint = ui::create_signal(false);
  dom_.mount(ui::component(Framed, FramedProps{hint}));
  auto classes = [&] {
    std::vector<std::string> out;
    for (ui::NodeId n : dom_.child_elements(scroller()))
      out.push_back(dom_.attr(n, "data-kkey") ? "row" : dom_.attr(n, "class").value_or(""));
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  EXPECT_EQ(classes(), (std::vector<std::string>{"kvlist-spacer", "row", "kvlist-spacer", "footer"}));
  g_message_renders = 0;
  dom_.reset_edit_count();
  hint.set(true);
  dom_.settle();
  EXPECT_EQ(classes(), (std::vector<std::string>{"hint", "kvlist-spacer", "row", "kvlist-spacer", "footer"}));
  EXPECT_EQ(g_message_renders, 0);
  EXPECT_LE(dom_.edit_count(), 3u) << "the hint alone is added";
}

TEST_F(VirtualListView, OlderHistoryPrependedKeepsTheRowsInView) {
  mount(range(50, 10050));
  scrolled(9981 + 50, 9990 + 50, false);
  const std::string before = rendered();
  g_message_renders = 0;
  std::vector<int> older = range(0, 50);
  ids_.update([&](std::vector<int>& v) { v.insert(v.begin(), older.begin(), older.end()); });
  dom_.settle();
  EXPECT_EQ(rendered(), before);
  EXPECT_EQ(g_message_renders, 0);
  EXPECT_EQ(spacer(0), "height: 200520px;");  // 50 rows more above, shown by the spacer only
}

// A row that moves from above the window to below it (the list's count the
// same) shifts the rows in view by one: they are found next to where they
// stood, not by a walk of the list's keys from its start.
TEST_F(VirtualListView, ARowMovedPastTheWindowIsFollowedWithoutAWalkOfTheKeys) {
  mount(range(0, 100000), false);
  // The scroll bar dragged to the middle.
  dom_.fire(scroller(), ui::EventKind::scroll,
            {.scroll_top = 1000000, .scroll_height = 2000000, .client_height = 200});
  const std::string before = rendered();
  ASSERT_EQ(before, "49995..50014 (20)");
  g_message_renders = 0;
  g_key_calls = 0;
  ids_.update([](std::vector<int>& v) { std::rotate(v.begin() + 10, v.begin() + 11, v.end()); });
  dom_.settle();
  EXPECT_EQ(rendered(), before);
  EXPECT_EQ(g_message_renders, 0);
  EXPECT_LT(g_key_calls, 200) << "keys asked for";
}

TEST_F(VirtualListView, ScrollingTowardsAnEdgeMovesTheWindowAndSmallScrollsDoNot) {
  mount(range(0, 10000));
  scrolled(9985, 9994, true);  // where it already is
  EXPECT_EQ(rendered(), "9980..9999 (20)");
  scrolled(9981, 9990, false);  // near the top of the window: rows above come in
  EXPECT_EQ(rendered(), "9976..9995 (20)");
  scrolled(5000, 5009, false);  // a report about rows no longer rendered is ignored
  EXPECT_EQ(rendered(), "9976..9995 (20)");
  EXPECT_EQ(dom_.attr(scroller(), "data-kvlist"), "bottom");
}

TEST_F(VirtualListView, ScrollingKeepsScreensOfRowsRenderedAheadOfTheView) {
  // Two screens of 10 rows ahead in the scroll direction, 5 rows behind.
  mount(range(0, 10000), true, 2);
  EXPECT_EQ(rendered(), "9980..9999 (20)") << "at rest, the margins of both sides";
  scrolled(9985, 9994, true);
  scrolled(9984, 9993, false);  // upwards: the window reaches two screens above the view
  EXPECT_EQ(rendered(), "9964..9998 (35)");
  scrolled(9978, 9987, false);  // 14 rows still ahead: nothing new
  EXPECT_EQ(rendered(), "9964..9998 (35)");
  scrolled(9973, 9982, false);  // half of them used up
  EXPECT_EQ(rendered(), "9953..9987 (35)");
  scrolled(9975, 9984, false);  // turning back down: the rows ahead are below now
  EXPECT_EQ(rendered(), "9970..9999 (30)");
}

TEST_F(VirtualListView, OlderRowsPutInFrontWhileScrollingUpToTheFirstRowAreRenderedAtOnce) {
  mount(range(50, 90), true, 2);
  scrolled(75, 84, true);
  scrolled(72, 81, false);
  scrolled(55, 64, false);
  ASSERT_EQ(rendered(), "50..69 (20)") << "the first row is on the page";
  std::vector<int> older = range(0, 50);
  ids_.update([&](std::vector<int>& v) { v.insert(v.begin(), older.begin(), older.end()); });
  dom_.settle();
  // The 20 rows nearest above come with the page, before the next report.
  EXPECT_EQ(rendered(), "30..69 (40)");
  EXPECT_EQ(spacer(0), "height: 600px;");
  scrolled(54, 63, false);  // still upwards, although the rows' places grew by 50
  EXPECT_EQ(rendered(), "30..69 (40)");
}

TEST_F(VirtualListView, ScrollToRendersTheRowAndScrollsItIntoView) {
  mount(range(0, 10000));
  std::vector<std::string> asked;
  std::vector<std::vector<ui::NodeId>> elements;
  dom_.on_script("scrollIntoView", [&](ui::PageScript& s) {
    asked.push_back(s.script());
    elements.push_back(s.call().elements);
    s.finish(ui::Json(true));
  });
  jump_.set(1234);
  dom_.settle();
  dom_.click(dom_.get(ui::by_class("jump")));
  dom_.settle();
  const std::string r = rendered();
  EXPECT_NE(r.find("(20)"), std::string::npos) << r;
  EXPECT_TRUE(dom_.find(ui::by_attr("data-kkey", "1234"))) << r;
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("\"1234\""), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("center"), std::string::npos) << asked[0];
  EXPECT_EQ(elements[0], std::vector<ui::NodeId>{scroller()});

  // Away from the bottom, an append no longer follows the end.
  ids_.write()->push_back(10000);
  dom_.settle();
  EXPECT_TRUE(dom_.find(ui::by_attr("data-kkey", "1234")));
  // Past the end: nothing happens.
  jump_.set(20000);
  dom_.click(dom_.get(ui::by_class("jump")));
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(VirtualListView, ScrollToTheEndOrTheStartRendersTheRowItself) {
  struct Case {
    ui::ScrollAlign align;
    std::size_t index;
    const char* rendered;
  };
  const Case cases[] = {{ui::ScrollAlign::end, 9999, "9980..9999 (20)"},
                        {ui::ScrollAlign::end, 5000, "4986..5005 (20)"},
                        {ui::ScrollAlign::start, 5000, "4995..5014 (20)"},
                        {ui::ScrollAlign::start, 0, "0..19 (20)"}};
  mount(range(0, 10000));
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    dom_.on_script("scrollIntoView", [&](ui::PageScript& s) {
      asked.push_back(s.script());
      s.finish(ui::Json(true));
    });
    g_list->scroll_to(c.index, c.align);
    dom_.settle();
    EXPECT_EQ(rendered(), c.rendered) << c.index;
    ASSERT_FALSE(asked.empty()) << c.index;
    EXPECT_NE(asked.back().find("\"" + std::to_string(c.index) + "\""), std::string::npos) << asked.back();
  }
}

TEST_F(VirtualListView, RemovedRowsAndAShrunkListStillFillTheView) {
  mount(range(0, 10000));
  ids_.update([](std::vector<int>& v) { v.erase(v.end() - 15, v.end()); });
  dom_.settle();
  EXPECT_EQ(rendered(), "9965..9984 (20)");
  ids_.set(range(0, 3));
  dom_.settle();
  EXPECT_EQ(rendered(), "0..2 (3)");
  ids_.set({});
  dom_.settle();
  EXPECT_EQ(rendered(), "none");
  ids_.set(range(0, 40));
  dom_.settle();
  EXPECT_EQ(rendered(), "25..39 (15)");  // the view's 10 rows and the margin above them
}

// Another channel's messages: none of the rows shown is left. The list starts
// at its end with the rows that fill the view (as many as the view has held,
// which a row height estimate would undercount) and its margin, whatever
// window the reader had scrolled open before; a top list starts at its start.
TEST_F(VirtualListView, AListWhoseRowsAreAllReplacedStartsAtItsEndWithTheRowsThatFillTheView) {
  mount(range(0, 10000), true, 3);
  scrolled(9986, 9999, true);   // short rows: 14 in the 200 px view
  scrolled(9981, 9990, false);  // scrolling up opens screens of rows ahead
  ASSERT_GT(dom_.child_elements(scroller()).size(), 40u);
  g_message_renders = 0;
  ids_.set(range(20000, 30000));
  dom_.settle();
  EXPECT_EQ(rendered(), "29981..29999 (19)");
  EXPECT_EQ(g_message_renders, 19);
  EXPECT_EQ(spacer(1), "height: 0px;");
  // The renders that follow (the pane's own changes, in the same flush or
  // the next) leave that window as it is until the page reports the view.
  ids_.set(range(20000, 30000));
  dom_.settle();
  EXPECT_EQ(rendered(), "29981..29999 (19)");
  ids_.update([](std::vector<int>& v) { v.push_back(30000); });  // a live message joins it
  dom_.settle();
  EXPECT_EQ(rendered(), "29981..30000 (20)");
  // Its reports then move the window as ever, starting afresh from its end.
  scrolled(29991, 30000, true);
  EXPECT_EQ(rendered(), "29981..30000 (20)");

  ui::HeadlessDom top;
  auto ids = ui::create_signal(range(0, 100));
  auto jump = ui::create_signal(std::size_t{0});
  top.mount(ui::component(Chat, ChatProps{ids, jump, false}));
  ids.set(range(500, 600));
  top.settle();
  const auto rows = top.find_all(ui::by_attr("data-kkey"), top.get(ui::by_attr("data-kvlist", "top")));
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(top.attr(rows.front(), "data-kkey"), "500");
}

}  // namespace
