// The window manager's timing and pointer logic without a window system:
// the tick before the loop sleeps, double clicks, drag positions and their
// bounds, keeping a docked window inside its parent, and the saturating
// float conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "video/pointer_gestures.hpp"
#include "video/redraw_schedule.hpp"
#include "video/saturating.hpp"

namespace nw = kestrune::video::native_window;
using namespace std::chrono_literals;
using nw::Clock;
using nw::Point;

namespace {

// Plays the part of a window for the tick: it reads and updates the two times, while redraws rises
// only through the callback that tick() passes in.
struct Times {
  Clock::time_point last_redraw;
  std::optional<Clock::time_point> repaint_due;
  int redraws = 0;
};

// An hour past the clock's epoch, so that a time before t0, such as t0 - 60ms, still lies after
// the epoch.
const Clock::time_point t0 = Clock::time_point() + 1h;

// Runs one tick at a chosen time and returns when the loop should wake, so no test has to sleep.
// The map is changed in place: each call sees the redraws and times left by the calls before it,
// which makes their order part of the test.
std::optional<Clock::time_point> tick(std::map<int, Times>& windows, Clock::time_point now) {
  return nw::about_to_wait(windows, now, [](Times& w) { ++w.redraws; });
}

}  // namespace

TEST(WindowTick, WithoutWindowsTheLoopSleepsUntilAnEvent) {
  std::map<int, Times> none;
  EXPECT_EQ(tick(none, t0), std::nullopt);
}

TEST(WindowTick, AnIdleWindowIsRedrawnEvery100Ms) {
  std::map<int, Times> windows{{1, {.last_redraw = t0}}};
  EXPECT_EQ(tick(windows, t0 + 50ms), t0 + 100ms);
  EXPECT_EQ(windows[1].redraws, 0);
  // One millisecond short of the interval the window is still left alone, and the wake time stays
  // tied to last_redraw, not to the time of the tick.
  EXPECT_EQ(tick(windows, t0 + 99ms), t0 + 100ms);
  EXPECT_EQ(windows[1].redraws, 0);
  // Due exactly now: redrawn, and the next one 100 ms from here.
  EXPECT_EQ(tick(windows, t0 + 100ms), t0 + 200ms);
  EXPECT_EQ(windows[1].redraws, 1);
  EXPECT_EQ(windows[1].last_redraw, t0 + 100ms);
}

TEST(WindowTick, AQuickRepaintComesAt16_667MsAndIsConsumed) {
  std::map<int, Times> windows{{1, {.last_redraw = t0}}};
  // Sets the due time to the last redraw plus 16.667 ms. The second request below would give
  // 66.667 ms, which must not push back the one already waiting.
  nw::want_repaint_soon(windows[1].repaint_due, windows[1].last_redraw);
  EXPECT_EQ(windows[1].repaint_due, t0 + 16'667us);
  // A later request keeps the earlier time.
  nw::want_repaint_soon(windows[1].repaint_due, t0 + 50ms);
  EXPECT_EQ(windows[1].repaint_due, t0 + 16'667us);

  EXPECT_EQ(tick(windows, t0 + 5ms), t0 + 16'667us);
  // The tick comes 0.333 ms after the due time. The next idle redraw counts from the tick itself:
  // 17 + 100 = 117 ms, not 116.667.
  EXPECT_EQ(tick(windows, t0 + 17ms), t0 + 117ms);
  EXPECT_EQ(windows[1].redraws, 1);
  // A due time left in place would already be past at the next tick and cause another redraw.
  EXPECT_EQ(windows[1].repaint_due, std::nullopt);
  EXPECT_EQ(windows[1].last_redraw, t0 + 17ms);
}

TEST(WindowTick, TheLoopWakesAtTheEarliestWindowsTime) {
  // Due times after t0: window 1 at 100 ms, window 2 at -60 + 100 = 40 ms, window 3 at 70 ms,
  // because its repaint comes before its idle redraw at 100 ms.
  std::map<int, Times> windows{
      {1, {.last_redraw = t0}},
      {2, {.last_redraw = t0 - 60ms}},
      {3, {.last_redraw = t0, .repaint_due = t0 + 70ms}},
  };
  EXPECT_EQ(tick(windows, t0 + 10ms), t0 + 40ms);
  // Window 2 is due at 40 ms, the others keep their times.
  EXPECT_EQ(tick(windows, t0 + 40ms), t0 + 70ms);
  EXPECT_EQ(windows[2].redraws, 1);
  EXPECT_EQ(windows[1].redraws + windows[3].redraws, 0);
}

TEST(WindowClicks, PressesMakeFirstPressesAndDoubleClicks) {
  using Press = nw::ClickMemory::Press;
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> at;
    std::vector<Press> expected;
  };
  // The limit is exclusive: 399 ms makes a double click, 400 ms does not. A double click uses up
  // both presses, so the third quick press starts afresh although it follows the second by 100 ms.
  // A press that comes too late becomes the new first press, which the one at 600 ms then pairs
  // with.
  const Case cases[] = {
      {"399 ms apart", {0ms, 399ms}, {Press::First, Press::Double}},
      {"400 ms apart", {0ms, 400ms}, {Press::First, Press::First}},
      {"three quick presses", {0ms, 100ms, 200ms}, {Press::First, Press::Double, Press::First}},
      {"slow then quick", {0ms, 500ms, 600ms}, {Press::First, Press::First, Press::Double}},
  };
  for (const auto& c : cases) {
    // The memory carries the last press over, so each case needs its own.
    nw::ClickMemory clicks;
    std::vector<Press> got;
    for (auto at : c.at) got.push_back(clicks.press(t0 + at));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The position is start_position plus the pointer's travel from start_pointer, then held between 0
// and the bound on each axis if there is one. In "within", x is 10 + (530 - 500) = 40.
TEST(WindowDrag, ThePointersTravelMovesTheWindowInsideItsBound) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    nw::Drag drag;
    Point pointer;
    Point expected;
  };
  const nw::Drag bounded{.bound = Point{100, 50}, .start_pointer = {500, 500}, .start_position = {10, 10}};
  const nw::Drag free{.bound = std::nullopt, .start_pointer = {500, 500}, .start_position = {10, 10}};
  // In the wrapping cases, kMax - 5 + 10 runs five past the maximum and lands on kMin + 4, and a
  // travel of kMax - kMin wraps to -1. The last case fixes the order: kMax + 1 wraps to kMin first
  // and is then clamped to 0; clamping a wider sum would give 100.
  const Case cases[] = {
      {"within", bounded, {530, 520}, {40, 30}},
      {"past the right and bottom edges", bounded, {900, 900}, {100, 50}},
      {"past the left and top edges", bounded, {100, 100}, {0, 0}},
      {"no bound", free, {100, 900}, {-390, 410}},
      // 32-bit wrapping, as the window system's coordinates do.
      {"wrapping position",
       {.bound = std::nullopt, .start_pointer = {0, 0}, .start_position = {kMax - 5, kMin + 5}},
       {10, -10},
       {kMin + 4, kMax - 4}},
      {"wrapping pointer travel",
       {.bound = std::nullopt, .start_pointer = {kMin, 0}, .start_position = {0, 0}},
       {kMax, 0},
       {-1, 0}},
      {"wrapped past the bound is clamped",
       {.bound = Point{100, 50}, .start_pointer = {0, 0}, .start_position = {kMax, 0}},
       {1, 0},
       {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(nw::drag_position(c.drag, c.pointer), c.expected) << c.name;
}

// An empty result means that no move is needed. Each axis is clamped alone, and both ends count as
// inside, so {0, 0} within a bound of {0, 0} stays put.
TEST(WindowPlacementClamp, KeepInsideMovesOnlyWhenOutside) {
  EXPECT_EQ(nw::keep_inside({-5, 10}, {100, 50}), (Point{0, 10}));
  EXPECT_EQ(nw::keep_inside({30, 20}, {100, 50}), std::nullopt);
  EXPECT_EQ(nw::keep_inside({130, 70}, {100, 50}), (Point{100, 50}));
  EXPECT_EQ(nw::keep_inside({0, 0}, {0, 0}), std::nullopt);
}

TEST(WindowPlacementClamp, AWindowLargerThanItsParentHasBoundZero) {
  // The parent's size less the window's, never below zero: 100 - 120 becomes 0, and 50 - 20 gives
  // 30.
  EXPECT_EQ(nw::max_position(100, 50, 120, 20), (Point{0, 30}));
  EXPECT_EQ(nw::max_position(100, 50, 100, 50), (Point{0, 0}));
  EXPECT_EQ(nw::max_position(65535, 65535, 1, 1), (Point{65534, 65534}));
  EXPECT_EQ(nw::keep_inside({7, 7}, nw::max_position(100, 50, 120, 20)), (Point{0, 7}));
}

TEST(WindowSaturating, OutOfRangeValuesStopAtTheLimitsAndNanIsZero) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::int32_t i32;
    std::uint32_t u32;
  };
  // Fractions are cut towards zero, so -2.9 gives -2. 2147483648 is one more than the signed
  // maximum yet fits the unsigned type. A plain cast of an out-of-range value would be undefined
  // behaviour in C++.
  const Case cases[] = {
      {kNan, 0, 0},
      {kInf, INT32_MAX, UINT32_MAX},
      {-kInf, INT32_MIN, 0},
      {1e20, INT32_MAX, UINT32_MAX},
      {2147483648.0, INT32_MAX, 2147483648u},
      {-2147483649.0, INT32_MIN, 0},
      {2.9, 2, 2},
      {-2.9, -2, 0},
      {4294967296.0, INT32_MAX, UINT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nw::saturating_i32(c.value), c.i32) << c.value;
    EXPECT_EQ(nw::saturating_u32(c.value), c.u32) << c.value;
  }
  EXPECT_EQ(nw::saturating_cast<std::int32_t>(std::numeric_limits<float>::max()), INT32_MAX);
  // The largest float below 2^31. INT32_MAX itself has no exact float and rounds up to 2^31, so
  // this value checks that the upper limit does not catch numbers that still fit.
  EXPECT_EQ(nw::saturating_cast<std::int32_t>(2147483520.0f), 2147483520);
}
