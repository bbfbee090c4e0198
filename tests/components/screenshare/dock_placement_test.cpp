// The dock's placement arithmetic as the messages it posts: the grid for one
// to five windows, the spotlight and its strip, fullscreen beside the
// soundboard panel, the minimised cascade, the scale factor, the overlays
// that hide video, first placements that re-create windows, and the rounding
// of logical pixels into the integers the messages carry.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components/screenshare/dock_placement.hpp"
#include "dock_messages.hpp"

namespace kestrune::testing {
namespace {

using components::screenshare::DockLayout;
using components::screenshare::DockViewer;
using components::screenshare::physical_pixels;
using components::screenshare::plan_dock;
using state::ViewerPlacement;
using Records = std::map<std::string, ViewerPlacement>;

// Feeds a layout and a list of viewers to plan_dock and compares the whole plan: the messages in
// order, as text lines, and the placements it wants recorded. Most tests are tables of cases run
// through check, where each case changes a fresh copy of one base layout. A viewer's earlier
// placement decides the kind of message: a tile that stays a tile is placed, a corner window that
// stays one is kept on screen, and a change or a first placement is a redock. The last two tests
// look at the redock's fields and at the rounding directly.
constexpr auto Docked = ViewerPlacement::Docked;
constexpr auto Mini = ViewerPlacement::Mini;
constexpr auto PoppedOut = ViewerPlacement::PoppedOut;

// A 1600 x 900 window whose region starts right of a 300 px column.
DockLayout base_layout() {
  // Fields not set here keep their defaults: no spotlight, fullscreen or soundboard panel, not
  // minimised, nothing suppressed. The region therefore spans x 300 to 1500 and y 40 to 840.
  DockLayout in;
  in.parent = 9;
  in.window_width = 1600;
  in.window_height = 900;
  in.scale = 1;
  in.region = state::Rect{300, 40, 1200, 800};
  return in;
}

// Viewers named "a", "b", ... with window ids 1, 2, ..., all with `placement`.
std::vector<DockViewer> viewers(std::size_t n, std::optional<ViewerPlacement> placement = Docked) {
  // Passing std::nullopt as the placement gives viewers that have a window but were never placed,
  // which the plan answers with a redock. Ids start at 1, so viewers(3) gives a=1, b=2 and c=3.
  std::vector<DockViewer> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(DockViewer{std::string(1, static_cast<char>('a' + i)), placement, i + 1});
  return out;
}

std::vector<std::string> lines_of(const components::screenshare::DockPlan& plan) {
  std::vector<std::string> out;
  for (const auto& m : plan.messages) out.push_back(dock_line(m.producer_id, m.event));
  return out;
}

// An empty `layout` means the base layout as it is. Leaving out `recorded` is itself an
// expectation: the plan must then record no placement change.
struct Case {
  const char* name;
  std::function<void(DockLayout&)> layout;
  std::vector<DockViewer> viewers;
  std::vector<std::string> sent;
  Records recorded = {};
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DockLayout in = base_layout();
    if (c.layout) c.layout(in);
    // The plan is only computed, not sent, so no window or proxy is needed to check it.
    const auto plan = plan_dock(in, c.viewers);
    EXPECT_EQ(lines_of(plan), c.sent);
    EXPECT_EQ(plan.records, c.recorded);
  }
}

// The cases give 1x1, 2x1, 2x2 and 3x2 cells for one, two, three and five viewers, filled row by
// row. With five, a cell is 1200 / 3 = 400 wide and 800 / 2 = 400 high, so the fourth viewer
// starts the second row at y 440. Popped-out viewers are dropped before counting, while a viewer
// without a window is counted and gets no message: with b windowless, c still lands in the third
// cell.
TEST(DockPlan, GridByCount) {
  check({
      {"one window covers the region", {}, viewers(1), {"a visible", "a place 300,40 1200x800"}},
      {"two share it side by side",
       {},
       viewers(2),
       {"a visible", "a place 300,40 600x800", "b visible", "b place 900,40 600x800"}},
      {"three: two on top, the third bottom left",
       {},
       viewers(3),
       {"a visible", "a place 300,40 600x400", "b visible", "b place 900,40 600x400", "c visible",
        "c place 300,440 600x400"}},
      {"five: three columns, two rows",
       {},
       viewers(5),
       {"a visible", "a place 300,40 400x400", "b visible", "b place 700,40 400x400", "c visible",
        "c place 1100,40 400x400", "d visible", "d place 300,440 400x400", "e visible",
        "e place 700,440 400x400"}},
      {"sorted by id whatever the order given",
       {},
       {DockViewer{"zed", Docked, 1}, DockViewer{"Abe", Docked, 2}},
       {"Abe visible", "Abe place 300,40 600x800", "zed visible", "zed place 900,40 600x800"}},
      {"popped-out windows are left alone and take no cell",
       {},
       {DockViewer{"a", Docked, 1}, DockViewer{"b", PoppedOut, 2}},
       {"a visible", "a place 300,40 1200x800"}},
      {"a viewer without a window keeps its cell empty",
       {},
       {DockViewer{"a", Docked, 1}, DockViewer{"b", std::nullopt, std::nullopt}, DockViewer{"c", Docked, 3}},
       {"a visible", "a place 300,40 600x400", "c visible", "c place 300,440 600x400"}},
      {"scale 2 doubles every value",
       [](DockLayout& l) { l.scale = 2; },
       viewers(1),
       {"a visible", "a place 600,80 2400x1600"}},
      {"a sliver of a region still gives a 1 px window",
       [](DockLayout& l) {
         // 0.2 rounds to 0 and the height is 0 already; both sizes are raised to 1.
         l.region = state::Rect{300, 40, 0.2, 0};
       },
       viewers(1),
       {"a visible", "a place 300,40 1x1"}},
      {"coordinates far outside stop at the integer limits",
       [](DockLayout& l) {
         // Positions are signed and sizes unsigned, so x and y stop at the 32-bit signed limits
         // and the width at 4294967295, while the height of 800 passes unchanged.
         l.region = state::Rect{1e12, -1e12, 1e12, 800};
       },
       viewers(1),
       {"a visible", "a place 2147483647,-2147483648 4294967295x800"}},
      {"no viewers: nothing", {}, {}, {}},
  });
}

// 72 % of 800 is 576, so the strip begins at 40 + 576 = 616 and is 224 high, and its two viewers
// get 600 px each. The messages stay in id order even when the spotlight is not the first viewer.
// Windows hidden by fullscreen get no place message.
TEST(DockPlan, SpotlightAndFullscreen) {
  check({
      {"the spotlight takes the top 72 %, the others share the strip in order",
       [](DockLayout& l) { l.spotlight = "b"; },
       viewers(3),
       {"a visible", "a place 300,616 600x224", "b visible", "b place 300,40 1200x576", "c visible",
        "c place 900,616 600x224"}},
      {"a spotlight that is popped out: the grid",
       [](DockLayout& l) { l.spotlight = "b"; },
       {DockViewer{"a", Docked, 1}, DockViewer{"b", PoppedOut, 2}, DockViewer{"c", Docked, 3}},
       {"a visible", "a place 300,40 600x800", "c visible", "c place 900,40 600x800"}},
      {"fullscreen covers the whole window and hides the others",
       [](DockLayout& l) { l.fullscreen = "b"; },
       viewers(3),
       {"a hidden", "b visible", "b place 0,0 1600x900", "c hidden"}},
      {"fullscreen starts right of the soundboard panel",
       [](DockLayout& l) {
         l.fullscreen = "b";
         // The window starts 8 px after the panel's right edge, 300 + 8 = 308, and keeps the
         // remaining 1600 - 308 = 1292.
         l.soundboard = state::Rect{0, 0, 300, 500};
       },
       viewers(2),
       {"a hidden", "b visible", "b place 308,0 1292x900"}},
      {"fullscreen leaves at least 240 px however wide the panel",
       [](DockLayout& l) {
         l.fullscreen = "a";
         // 1508 would leave just 92 px, so the start is pulled back to 1600 - 240 = 1360, over
         // part of the panel.
         l.soundboard = state::Rect{0, 0, 1500, 500};
       },
       viewers(1),
       {"a visible", "a place 1360,0 240x900"}},
      {"fullscreen wins over the spotlight",
       [](DockLayout& l) {
         l.fullscreen = "a";
         l.spotlight = "b";
       },
       viewers(2),
       {"a visible", "a place 0,0 1600x900", "b hidden"}},
  });
}

// Making room moves the region's left edge and leaves the right one where it is, so the width
// shrinks by the same amount.
TEST(DockPlan, SoundboardPanel) {
  check({
      {"the region starts 8 px right of the panel",
       [](DockLayout& l) {
         // The right edge is 280 + 900 = 1180, which leaves 1180 - 308 = 872.
         l.region = state::Rect{280, 40, 900, 800};
         l.soundboard = state::Rect{0, 0, 300, 500};
       },
       viewers(1),
       {"a visible", "a place 308,40 872x800"}},
      {"the panel's edge is in page pixels: times the zoom",
       [](DockLayout& l) {
         l.region = state::Rect{280, 40, 900, 800};
         l.soundboard = state::Rect{0, 0, 300, 500};
         // 300 * 1.25 = 375, and the gap of 8 is added after the zoom: 383, leaving 1180 - 383 =
         // 797.
         l.zoom = 1.25;
       },
       viewers(1),
       {"a visible", "a place 383,40 797x800"}},
      {"a region narrower than 240 px is not moved",
       [](DockLayout& l) {
         // 200 is already under the minimum of 240, so the region stays at 280 although the panel
         // reaches to 300.
         l.region = state::Rect{280, 40, 200, 800};
         l.soundboard = state::Rect{0, 0, 300, 500};
       },
       viewers(1),
       {"a visible", "a place 280,40 200x800"}},
      {"at least 240 px stay beside a wide panel",
       [](DockLayout& l) {
         l.region = state::Rect{280, 40, 900, 800};
         // 1008 would leave 172 px, so the start becomes 1180 - 240 = 940.
         l.soundboard = state::Rect{0, 0, 1000, 500};
       },
       viewers(1),
       {"a visible", "a place 940,40 240x800"}},
      {"a panel left of the region changes nothing",
       [](DockLayout& l) {
         // 100 + 8 = 108 lies left of 300, and the region is never widened towards the panel.
         l.soundboard = state::Rect{0, 0, 100, 500};
       },
       viewers(1),
       {"a visible", "a place 300,40 1200x800"}},
  });
}

// The first corner window keeps 16 px from both edges: 1500 - 320 - 16 = 1164 and 840 - 200 - 16 =
// 624. Each further one sits 24 px higher and further left, so the second is at 1140,600.
TEST(DockPlan, MinimisedCascade) {
  // Region right edge 1500, bottom edge 840.
  check({
      {"corner windows cascade up and to the left, first placed by re-creating",
       [](DockLayout& l) { l.minimized = true; },
       viewers(3, std::nullopt),
       {"a visible", "a redock 1164,624 320x200 corner", "b visible", "b redock 1140,600 320x200 corner",
        "c visible", "c redock 1116,576 320x200 corner"},
       {{"a", Mini}, {"b", Mini}, {"c", Mini}}},
      {"docked tiles become corner windows",
       [](DockLayout& l) { l.minimized = true; },
       viewers(1, Docked),
       {"a visible", "a redock 1164,624 320x200 corner"},
       {{"a", Mini}}},
      {"scale 2: a corner window is 640 x 400",
       [](DockLayout& l) {
         l.minimized = true;
         // The scale applies to the finished logical rectangle, margins included: 1164 * 2 = 2328
         // and 624 * 2 = 1248.
         l.scale = 2;
       },
       viewers(1, std::nullopt),
       {"a visible", "a redock 2328,1248 640x400 corner"},
       {{"a", Mini}}},
      {"a placed corner window is only kept on screen",
       [](DockLayout& l) { l.minimized = true; },
       viewers(2, Mini),
       {"a visible", "a keep", "b visible", "b keep"}},
      {"under an overlay the re-created window is hidden again",
       [](DockLayout& l) {
         l.minimized = true;
         // The expected lines hide the window on both sides of the redock, so the re-created
         // window is hidden too.
         l.suppressions = 1;
       },
       viewers(1, std::nullopt),
       {"a hidden", "a redock 1164,624 320x200 corner", "a hidden"},
       {{"a", Mini}}},
  });
}

// Records appear only where the placement changes: a first placement or a return from the corner
// records Docked, while tiles that were docked already record nothing. Under an overlay the place
// message is still sent, so the hidden windows keep following the layout.
TEST(DockPlan, FirstPlacementAndOverlays) {
  check({
      {"a viewer seen for the first time is re-created as a tile",
       {},
       viewers(1, std::nullopt),
       {"a visible", "a redock 300,40 1200x800 tile"},
       {{"a", Docked}}},
      {"a corner window coming back to the grid is re-created",
       {},
       viewers(1, Mini),
       {"a visible", "a redock 300,40 1200x800 tile"},
       {{"a", Docked}}},
      {"an overlay hides every docked window",
       [](DockLayout& l) { l.suppressions = 2; },
       viewers(2),
       {"a hidden", "a place 300,40 600x800", "b hidden", "b place 900,40 600x800"}},
      {"a window re-created under an overlay is hidden after it",
       [](DockLayout& l) { l.suppressions = 1; },
       viewers(1, std::nullopt),
       {"a hidden", "a redock 300,40 1200x800 tile", "a hidden"},
       {{"a", Docked}}},
  });
}

TEST(DockPlan, RedockCarriesParentAndTitle) {
  DockLayout in = base_layout();
  const auto plan = plan_dock(in, viewers(1, std::nullopt));
  // The visibility message comes first and the redock second; the size has to be asserted before
  // index 1 is read.
  ASSERT_EQ(plan.messages.size(), 2u);
  const auto& redock = std::get<video::native_window::user_event::Redock>(plan.messages[1].event);
  // This is the window id that viewers() handed out, while the parent below is the layout's own.
  EXPECT_EQ(redock.id, 1u);
  EXPECT_EQ(redock.title, "Screen Share");
  ASSERT_TRUE(redock.dock);
  EXPECT_EQ(redock.dock->parent, 9u);
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so these inputs
// have to be caught before the cast.
TEST(DockPixels, RoundsHalfAwayAndSaturates) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct I32 {
    double in;
    std::int32_t out;
  };
  // 2.5 tells rounding away from zero apart from rounding to even, which would give 2.
  // 2147483646.6 is below the limit and reaches it by rounding alone.
  for (const auto& c : std::vector<I32>{{2.5, 3},
                                        {-2.5, -3},
                                        {2.4999, 2},
                                        {-0.4, 0},
                                        {nan, 0},
                                        {inf, INT32_MAX},
                                        {-inf, INT32_MIN},
                                        {3e9, INT32_MAX},
                                        {-3e9, INT32_MIN},
                                        {2147483646.6, INT32_MAX}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(physical_pixels<std::int32_t>(c.in), c.out);
  }
  struct U32 {
    double in;
    std::uint32_t out;
  };
  // Unsigned values have 0 as their lower limit, so -5 gives 0 and does not wrap around to a huge
  // size.
  for (const auto& c : std::vector<U32>{{0.5, 1}, {-5, 0}, {nan, 0}, {5e9, UINT32_MAX}, {-inf, 0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(physical_pixels<std::uint32_t>(c.in), c.out);
  }
}

}  // namespace
}  // namespace kestrune::testing
