// The viewer dock on a headless page with a recording window manager: when
// the chat pane and member list give way to docked windows, the region's
// measurement and what makes it out of date (the zoom, the channel column,
// the main window's resize events, which carry the new size the windows are
// placed by, and the region's own resize), the placement records that turn a re-creation into a move, no
// docking off X11, and the overlay record of every viewer window.

#include <gtest/gtest.h>

#include "components/screenshare/dock_overlay.hpp"
#include "components/screenshare/viewer_dock.hpp"
#include "dock_messages.hpp"
#include "support/screen_fixture.hpp"
#include "support/seeded_sessions.hpp"
#include "video/overlay.hpp"

namespace kestrune::testing {
namespace {

using state::ViewerPlacement;
using ui::by_class;

constexpr std::uint64_t kParent = 77;

class DockTest : public ScreenTest {
 protected:
  DockTest() {
    s->has_dock_parent = true;
    window_.parent = kParent;
    window_.metrics = {1600, 900, 1};
  }

  // Mounts the dock; the page lays the region out at `page` (CSS pixels).
  void mount_dock(state::Rect page = {300, 40, 1200, 800}) {
    mount(ui::component(components::screenshare::ViewerDock, s));
    lay_out(page);
  }
  // The region moves on the page; a resize of the window makes the dock look.
  void lay_out(state::Rect page) {
    dom_.set_metrics(
        region(), ui::ElementMetrics{.x = page.x, .y = page.y, .width = page.width, .height = page.height});
    window_.resize(window_.metrics);
    settle();
  }
  [[nodiscard]] ui::NodeId region() const { return dom_.get(by_class("chat-users-region")); }
  [[nodiscard]] bool chat_shows() const { return shows("chat-pane") && shows("users-panel"); }

  // A viewer of producer `p`, with its window (id `window`) open unless 0.
  void add_viewer(const std::string& p, std::uint64_t window) {
    testing::SeededViewer v{.overlay = std::make_shared<video::overlay::SharedOverlay>()};
    if (window) v.window = video::native_window::WindowHandle{proxy_, window, nullptr};
    names_[window] = p;
    (void)testing::seed_viewer(s, p, std::move(v));
    settle();
  }
  void open_window(const std::string& p, std::uint64_t window) {
    names_[window] = p;
    testing::seed_viewer_window(s, p, video::native_window::WindowHandle{proxy_, window, nullptr});
    settle();
  }
  [[nodiscard]] std::vector<std::string> sent() {
    return proxy_->lines([this](std::uint64_t id) { return names_.at(id); });
  }
  // What was sent since the last call.
  [[nodiscard]] std::vector<std::string> take() {
    auto lines = sent();
    proxy_->clear();
    return lines;
  }
  [[nodiscard]] video::overlay::OverlayState overlay_of(const std::string& p) {
    const auto shared = testing::viewer_overlay(s, p);
    std::lock_guard lock(shared->mutex);
    return shared->state;
  }

  std::shared_ptr<RecordingDockProxy> proxy_ = std::make_shared<RecordingDockProxy>();
  std::map<std::uint64_t, std::string> names_;
};

TEST_F(DockTest, ChatGivesWayToDockedViewers) {
  mount_dock();
  EXPECT_TRUE(chat_shows()) << "no viewers";

  add_viewer("p1", 0);
  EXPECT_FALSE(chat_shows()) << "a viewer whose window is not open yet already covers the region";
  EXPECT_TRUE(dom_.child_elements(region()).empty());

  s->streams.dock_mode.set(state::ViewerLayoutMode::Chat);
  settle();
  EXPECT_TRUE(chat_shows()) << "minimised";

  s->streams.dock_mode.set(state::ViewerLayoutMode::Viewer);
  s->streams.viewer_placements.write()->insert_or_assign("p1", ViewerPlacement::PoppedOut);
  settle();
  EXPECT_TRUE(chat_shows()) << "every viewer popped out";
  EXPECT_TRUE(take().empty()) << "nothing was placed: the only window never opened";
}

TEST_F(DockTest, FirstPlacementRecreatesThenMoves) {
  mount_dock();
  add_viewer("p1", 11);
  // The recorded placement runs the step again: the re-created window is moved there.
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 redock 300,40 1200x800 tile", "p1 visible",
                                              "p1 place 300,40 1200x800"}));
  EXPECT_EQ(s->streams.viewer_placements.peek().at("p1"), ViewerPlacement::Docked);

  add_viewer("p2", 12);
  EXPECT_EQ(take(),
            (std::vector<std::string>{"p1 visible", "p1 place 300,40 600x800", "p2 visible",
                                      "p2 redock 900,40 600x800 tile", "p1 visible",
                                      "p1 place 300,40 600x800", "p2 visible", "p2 place 900,40 600x800"}));
}

TEST_F(DockTest, WindowOpeningLaterIsPlaced) {
  mount_dock();
  add_viewer("p1", 0);
  EXPECT_TRUE(take().empty());
  open_window("p1", 11);
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 redock 300,40 1200x800 tile", "p1 visible",
                                              "p1 place 300,40 1200x800"}));
}

TEST_F(DockTest, ResizePlacesByTheNewSize) {
  mount_dock();
  add_viewer("p1", 11);
  (void)take();
  s->streams.fullscreen_viewer.set("p1");
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 0,0 1600x900"}));

  // The window grows and, at scale 2, reports physical pixels; the page lays
  // the region out anew. A fullscreen window follows the new size at once.
  window_.parent = kParent;
  dom_.set_metrics(region(), ui::ElementMetrics{.x = 300, .y = 40, .width = 1700, .height = 1000});
  window_.resize({4000, 2080, 2});
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 0,0 4000x2080"}));

  s->streams.fullscreen_viewer.set(std::nullopt);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 600,80 3400x2000"}));
}

TEST_F(DockTest, WhatMakesTheRegionOutOfDate) {
  mount_dock();
  add_viewer("p1", 11);
  (void)take();

  dom_.set_metrics(region(), ui::ElementMetrics{.x = 200, .y = 40, .width = 1000, .height = 800});
  s->prefs.ui_zoom.set(1.25f);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 250,50 1250x1000"}))
      << "zoom 1.25: the page rectangle times 1.25";

  s->prefs.ui_zoom.set(1.0f);
  settle();
  (void)take();
  dom_.set_metrics(region(), ui::ElementMetrics{.x = 400, .y = 40, .width = 1000, .height = 800});
  s->prefs.channel_width.set(340);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 400,40 1000x800"})) << "channel width";

  // The page lays the region out anew after the window's resize event was
  // measured: the region's own resize report brings the new box.
  dom_.set_metrics(region(), ui::ElementMetrics{.x = 400, .y = 40, .width = 1400, .height = 900});
  dom_.fire(region(), ui::EventKind::resize);
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 400,40 1400x900"}))
      << "the region's own resize";

  dom_.set_metrics(region(), ui::ElementMetrics{.x = 100, .y = 40, .width = 1000, .height = 800});
  window_.resize(window_.metrics, /*window=*/window_.id + 1);
  settle();
  EXPECT_TRUE(take().empty()) << "another window's resize";
}

// A maximise: the window's resize event asks for the region before the page
// has taken the new size, and the page's own resize report of the region
// comes right behind that out-of-date answer. The answer must not settle the
// rectangle the report made out of date.
TEST_F(DockTest, AnAnswerBehindWhichTheRegionResizedIsMeasuredAgain) {
  mount_dock({300, 40, 600, 600});
  add_viewer("p1", 11);
  (void)take();

  dom_.hold_measurements();
  window_.resize({1600, 1000, 1});
  settle();  // asked, and answered with the old box
  dom_.set_metrics(region(), ui::ElementMetrics{.x = 300, .y = 40, .width = 1300, .height = 960});
  dom_.release_measurements();
  dom_.fire(region(), ui::EventKind::resize);
  const auto sent = take();
  ASSERT_FALSE(sent.empty()) << "never placed after the resize";
  EXPECT_EQ(sent.back(), "p1 place 300,40 1300x960") << ::testing::PrintToString(sent);
}

TEST_F(DockTest, OverlaysHideDockedWindows) {
  mount_dock();
  add_viewer("p1", 11);
  add_viewer("p2", 12);
  s->streams.viewer_placements.write()->insert_or_assign("p2", ViewerPlacement::PoppedOut);
  settle();
  (void)take();
  s->streams.video_suppressions.set(1);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 hidden", "p1 place 300,40 1200x800"}));
  s->streams.video_suppressions.set(0);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 place 300,40 1200x800"}));
}

TEST_F(DockTest, MinimisedWindowsStayWhereTheyAre) {
  mount_dock();
  add_viewer("p1", 11);
  (void)take();
  s->streams.dock_mode.set(state::ViewerLayoutMode::Chat);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 redock 1164,624 320x200 corner", "p1 visible",
                                              "p1 keep"}));
  lay_out({300, 40, 1000, 700});
  EXPECT_EQ(take(), (std::vector<std::string>{"p1 visible", "p1 keep"})) << "kept on screen, not moved";
}

TEST_F(DockTest, NoDockingParentLeavesWindowsFree) {
  s->has_dock_parent = false;
  mount_dock();
  add_viewer("p1", 11);
  add_viewer("p2", 0);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(s->streams.viewer_placements.peek(),
            (std::map<std::string, ViewerPlacement>{{"p1", ViewerPlacement::PoppedOut},
                                                    {"p2", ViewerPlacement::PoppedOut}}));
  EXPECT_TRUE(chat_shows());
  EXPECT_TRUE(overlay_of("p1").popped_out);
  EXPECT_FALSE(overlay_of("p1").can_pop_out);
}

TEST_F(DockTest, NoParentWindowSendsNothing) {
  // Docking works in principle, but the main window gives no parent now.
  window_.parent = std::nullopt;
  mount_dock();
  add_viewer("p1", 11);
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(s->streams.viewer_placements.peek().empty());
}

TEST_F(DockTest, UnmountRemovesTheResizeHandler) {
  mount_dock();
  EXPECT_EQ(window_.handlers.size(), 1u);
  dom_.renderer().unmount();
  settle();
  EXPECT_TRUE(window_.handlers.empty());
}

TEST_F(DockTest, OverlayRecords) {
  s->members.online_users.set({models::OnlineUser::announced("u1", "Ann", "member", false),
                               models::OnlineUser::announced("u2", "Bo", "member", false)});
  s->streams.stream_owners.set({{"p1", "u1"}, {"p2", "u9"}, {"p3", "u2"}});
  s->streams.live_streams.set({{"p1", models::StreamInfo{"Deploy", std::nullopt, std::nullopt}},
                               {"p2", models::StreamInfo{"Game", std::nullopt, std::nullopt}},
                               {"p3", models::StreamInfo{}}});
  s->streams.stream_viewers.set({{"p1", {"u2", "u7"}}});
  mount_dock();
  add_viewer("p1", 11);
  add_viewer("p2", 12);
  add_viewer("p3", 13);
  s->streams.fullscreen_viewer.set("p1");
  s->streams.viewer_placements.write()->insert_or_assign("p3", ViewerPlacement::PoppedOut);
  settle();

  struct Case {
    std::string producer;
    std::string title;
    std::vector<std::string> watchers;
    bool fullscreen;
    bool popped_out;
  };
  for (const auto& c : std::vector<Case>{{"p1", "Ann — Deploy", {"Bo", "u7"}, true, false},
                                         {"p2", "Stream — Game", {}, false, false},
                                         {"p3", "Bo", {}, false, true}}) {
    SCOPED_TRACE(c.producer);
    const auto o = overlay_of(c.producer);
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.watchers, c.watchers);
    EXPECT_EQ(o.fullscreen, c.fullscreen);
    EXPECT_EQ(o.popped_out, c.popped_out);
    EXPECT_TRUE(o.can_pop_out);
  }

  // The records follow the state.
  s->members.online_users.set({});
  settle();
  EXPECT_EQ(overlay_of("p1").title, "Stream — Deploy");
}

TEST(DockLabel, NameAndTitle) {
  using components::screenshare::stream_label;
  const models::StreamInfo titled{"Deploy", std::nullopt, std::nullopt};
  const models::StreamInfo untitled{};
  const models::StreamInfo empty_title{"", std::nullopt, std::nullopt};
  EXPECT_EQ(stream_label("Ann", titled), "Ann — Deploy");
  EXPECT_EQ(stream_label(std::nullopt, titled), "Stream — Deploy");
  EXPECT_EQ(stream_label("Ann", untitled), "Ann");
  EXPECT_EQ(stream_label("Ann", empty_title), "Ann");
  EXPECT_EQ(stream_label(std::nullopt, std::nullopt), "Stream");
}

}  // namespace
}  // namespace kestrune::testing
