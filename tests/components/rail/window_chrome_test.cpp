// The title bar and the resize strips: what each press asks of the window.
#include <chrono>

#include "components/rail/resize_handles.hpp"
#include "components/rail/title_bar.hpp"
#include "support/screen_fixture.hpp"
#include "ui/html.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using ui::by_attr;
using ui::by_class;
using ui::by_tag;

// Drives the title bar and the resize strips with mouse events and compares the requests that the
// fixture's window records as strings. In the title bar a single press on the strip asks for a
// move, and a second within 400 ms asks for maximise instead. The resize strips have no such
// timing: one press asks for one resize. Time passes only where a test advances the clock, so
// presses without an advance between them count as quick.
class TitleBarTest : public ScreenTest {
 protected:
  void SetUp() override { mount(ui::component(components::rail::TitleBar)); }
  ui::NodeId strip() { return dom_.get(by_class("titlebar")); }
  ui::NodeId btn(const std::string& t) { return dom_.get(by_tag("button") && by_attr("title", t)); }
  std::string max_icon() { return dom_.attr(dom_.get(by_tag("path"), btn("Maximize")), "d").value_or(""); }
  // Reading also empties the record, so each check sees just the requests made since the previous
  // call.
  std::vector<std::string> asked() { return std::exchange(window_.asked, {}); }
};

TEST_F(TitleBarTest, ButtonsReachTheWindowAndNeverStartAMove) {
  for (const auto& [title, wanted] : std::vector<std::pair<std::string, std::string>>{
           {"Minimize", "minimise"}, {"Maximize", "maximise"}, {"Close", "close"}}) {
    press(btn(title));
    EXPECT_TRUE(asked().empty()) << title << ": its press stays on the button";
    dom_.click(btn(title));
    EXPECT_EQ(asked(), std::vector<std::string>{wanted}) << title;
  }
  // A button press just before a strip press does not make a double press.
  press(btn("Minimize"));
  press(strip());
  EXPECT_EQ(asked(), std::vector<std::string>{"move"});
  EXPECT_EQ(dom_.text(dom_.get(by_class("titlebar-title"))), "Kestrune");
  EXPECT_TRUE(dom_.has_class(btn("Close"), "titlebar-close"));
}

TEST_F(TitleBarTest, APressMovesTheWindowAndTwoQuickOnesMaximiseIt) {
  const auto fired = dom_.fire(strip(), ui::EventKind::mousedown, {});
  EXPECT_TRUE(fired.default_prevented);
  EXPECT_EQ(asked(), std::vector<std::string>{"move"});

  clock_->advance(399ms);
  press(strip(), 2);  // any button counts
  EXPECT_EQ(asked(), std::vector<std::string>{"maximise"});

  // Cleared by the double press: the third quick press is a first press.
  clock_->advance(10ms);
  press(strip(), 1);
  EXPECT_EQ(asked(), std::vector<std::string>{"move"});
  // The limit is exclusive: 399 ms still pairs two presses, 400 ms does not.
  clock_->advance(400ms);
  press(strip());
  EXPECT_EQ(asked(), std::vector<std::string>{"move"}) << "400 ms apart is two single presses";
}

TEST_F(TitleBarTest, InFullscreenOnlyADoublePressActs) {
  window_.fullscreen = true;
  // This press asks for nothing but is still remembered as the first of a pair, which is why the
  // next one maximises.
  press(strip());
  EXPECT_TRUE(asked().empty());
  press(strip());
  EXPECT_EQ(asked(), std::vector<std::string>{"maximise"});
}

TEST_F(TitleBarTest, TheMaximiseIconFollowsTheButtonAndTheWindowManager) {
  const std::string single = max_icon();
  dom_.click(btn("Maximize"));
  const std::string both = max_icon();
  EXPECT_NE(single, both);
  // btn and max_icon find the button by this title, so a title that changed with the state would
  // break both lookups.
  EXPECT_EQ(dom_.attr(btn("Maximize"), "title"), "Maximize") << "the title stays";

  // Restored from outside: the resize event brings the single square back.
  ASSERT_TRUE(window_.resized);
  window_.maximised = false;
  // Setting the flag alone tells the title bar nothing; it reads the state again when the resize
  // callback runs, and settle lets the new icon render.
  window_.resized();
  settle();
  EXPECT_EQ(max_icon(), single);
  window_.maximised = true;
  window_.resized();
  settle();
  EXPECT_EQ(max_icon(), both);
}

TEST_F(ScreenTest, EachResizeStripStartsItsOwnEdgeWithAnyButton) {
  mount(ui::component(components::rail::ResizeHandles));
  using components::common::Edge;
  // The list is matched by index against the strips in document order, so a reordering in the
  // component has to be repeated here.
  const std::vector<std::pair<std::string, Edge>> strips{
      {"resize-n", Edge::north},       {"resize-s", Edge::south},       {"resize-e", Edge::east},
      {"resize-w", Edge::west},        {"resize-ne", Edge::north_east}, {"resize-nw", Edge::north_west},
      {"resize-se", Edge::south_east}, {"resize-sw", Edge::south_west}};
  const auto all = dom_.find_all(by_class("resize-handle"));
  ASSERT_EQ(all.size(), strips.size());
  for (std::size_t i = 0; i < strips.size(); ++i) {
    EXPECT_TRUE(dom_.has_class(all[i], strips[i].first)) << "document order: corners last, so they win";
    ui::EventData d;
    // Cycles through buttons 0, 1 and 2, so north gets 0, south 1, east 2 and west 0 again.
    d.button = static_cast<int>(i % 3);
    EXPECT_TRUE(dom_.fire(all[i], ui::EventKind::mousedown, d).default_prevented);
    EXPECT_EQ(window_.asked.back(), "resize:" + std::to_string(static_cast<int>(strips[i].second)));
  }
  // One request per press: no strip also triggers a neighbour's edge.
  EXPECT_EQ(window_.asked.size(), strips.size());
}

}  // namespace
}  // namespace kestrune::testing
