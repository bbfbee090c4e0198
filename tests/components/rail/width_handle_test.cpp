// Dragging the channel column's edge: the live width follows the pointer
// within 240..300, the committed width changes only when the drag ends, and
// two quick presses give the narrowest column.
#include <chrono>

#include "components/rail/resize_handles.hpp"
#include "support/screen_fixture.hpp"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;
using ui::by_class;

// Each test presses the thin strip, then moves and releases on a capture layer that is present
// only while a drag runs, so move_to and end need a press before them. The component shares two
// signals with the fixture: `live`, empty outside a drag, and the stored channel width. press_at
// lets a second pass after its press, so tests of double presses call press directly.
class WidthHandleTest : public ScreenTest {
 protected:
  void SetUp() override {
    s->prefs.channel_width.set(240.0F);
    mount(ui::component(components::rail::ChannelWidthHandle,
                        components::rail::ChannelWidthHandleProps{live, s}));
  }
  void press_at(double x) {
    press(dom_.get(by_class("panel-resize-handle")), 0, x);
    clock_->advance(1s);  // never a double press by accident
  }
  void move_to(double x) {
    ui::EventData d;
    d.client_x = x;
    dom_.fire(dom_.get(by_class("panel-resize-capture")), ui::EventKind::mousemove, d);
  }
  void end(ui::EventKind how = ui::EventKind::mouseup) {
    dom_.fire(dom_.get(by_class("panel-resize-capture")), how, {});
  }

  ui::Signal<std::optional<float>> live = ui::create_signal(std::optional<float>{});
};

TEST_F(WidthHandleTest, ADragIsLimitedAndCommittedOnlyAtItsEnd) {
  struct Case {
    double to;
    float live;
  };
  // The width is the start plus the pointer's travel from 100, then limited: 240 + 300 = 540
  // becomes 300, 240 - 50 = 190 becomes 240, and 240 + 25 = 265 stays.
  for (const Case c : {Case{400, 300.0F}, Case{50, 240.0F}, Case{125, 265.0F}}) {
    // The previous case committed its own width, so the start has to be put back.
    s->prefs.channel_width.set(240.0F);
    press_at(100);
    ASSERT_TRUE(shows("panel-resize-capture"));
    EXPECT_EQ(s->streams.video_suppressions.peek(), 1u) << "docked video hides during the drag";
    move_to(c.to);
    EXPECT_EQ(live.peek(), c.live);
    EXPECT_EQ(s->prefs.channel_width.peek(), 240.0F) << "not yet committed";
    end(c.to == 125 ? ui::EventKind::mouseleave : ui::EventKind::mouseup);
    EXPECT_EQ(s->prefs.channel_width.peek(), c.live);
    EXPECT_FALSE(live.peek());
    EXPECT_FALSE(shows("panel-resize-capture"));
    EXPECT_EQ(s->streams.video_suppressions.peek(), 0u);
  }
}

TEST_F(WidthHandleTest, APressWithoutMovementKeepsTheWidth) {
  s->prefs.channel_width.set(270.0F);
  press_at(10);
  end();
  EXPECT_EQ(s->prefs.channel_width.peek(), 270.0F);
}

TEST_F(WidthHandleTest, TwoQuickPressesResetTheWidthEvenAfterADrag) {
  s->prefs.channel_width.set(290.0F);
  const auto strip = dom_.get(by_class("panel-resize-handle"));
  press(strip, 0, 100);
  move_to(80);
  end();
  EXPECT_EQ(s->prefs.channel_width.peek(), 270.0F);
  // Moving and ending leave the clock alone, so this is 399 ms after the first press.
  clock_->advance(399ms);
  EXPECT_TRUE(dom_.fire(strip, ui::EventKind::mousedown, {}).default_prevented);
  EXPECT_EQ(s->prefs.channel_width.peek(), 240.0F);
  EXPECT_FALSE(shows("panel-resize-capture")) << "a reset starts no drag";
  press(strip);
  EXPECT_TRUE(shows("panel-resize-capture")) << "the third press is a first one";
}

}  // namespace
}  // namespace kestrune::testing
