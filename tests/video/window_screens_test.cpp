// Video windows end to end on Xvfb with lavapipe, looked at on the screen:
// a free-standing and a docked window (under a GTK main window) showing
// their frames with bars, the newest of two frames, re-creation under
// another placement keeping the id, frames and queues, moving, hiding and
// keeping a draggable window inside its parent, presses, double clicks and
// drags through XTest, and faults that close one window only.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "support/log_capture.hpp"
#include "support/native_windows.hpp"
#include "support/video_textures.hpp"
#include "support/x_pointer.hpp"
#include "video/dockable_parent.hpp"
#include "video/native_window.hpp"
#include "video/overlay.hpp"
#include "video/window_manager.hpp"

namespace nw = kestrune::video::native_window;
namespace rt = kestrune::rt;
using kestrune::Result;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};

bool near(Rgb got, Rgb want, int tolerance = 2) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(got[i]) - int(want[i])) > tolerance) return false;
  return true;
}
std::string text(Rgb c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

// A GTK main window on the display, realised and mapped, to dock under.
struct MainWindow {
  GtkWidget* widget = nullptr;
  std::uint64_t xid = 0;
  MainWindow(int x, int y, int width, int height) {
    widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(widget), "kestrune main window");
    gtk_window_set_default_size(GTK_WINDOW(widget), width, height);
    gtk_window_move(GTK_WINDOW(widget), x, y);
    gtk_widget_show_all(widget);
    (void)wait_until([&] { return gtk_widget_get_mapped(widget); }, 5s);
    xid = nw::dockable_parent(widget).value_or(0);
  }
  ~MainWindow() { destroy(); }
  void destroy() {
    if (widget) gtk_widget_destroy(std::exchange(widget, nullptr));
    (void)wait_until([] { return false; }, 50ms);
  }
};

class WindowScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = native_windows_missing()) GTEST_SKIP() << *why;
    auto gpu = VideoGpu::create();
    if (!gpu) GTEST_SKIP() << "no lavapipe device that presents: " << gpu.error().message();
    gpu_ = std::move(*gpu);
    ASSERT_TRUE(wait_until([] { return nw::live_window_managers() == 0; }, 5s));
    manager_.emplace();
  }
  void TearDown() override { manager_.reset(); }

  nw::FrameSource picture(std::uint32_t w, std::uint32_t h, Rgb colour) {
    std::vector<std::uint8_t> px;
    for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), {colour[0], colour[1], colour[2], 255});
    auto texture = gpu_->rgba(w, h, px);
    EXPECT_TRUE(texture) << texture.error().message();
    return nw::frame_source::Rgba{*texture};
  }

  Result<nw::OpenedWindow> open(const std::string& title, nw::FrameSource frame,
                                std::optional<nw::DockPlacement> dock = std::nullopt, std::uint32_t w = 320,
                                std::uint32_t h = 240) {
    auto opened = manager_->windows().open(title, w, h, std::move(frame),
                                           nw::gpu_source::Shared{gpu_->shared()}, dock, std::nullopt);
    if (opened) manager_->track(opened->handle);
    return opened;
  }

  // Waits for the window to show (under `parent`, when given) and its pixel
  // at (x, y) to be `want`. A window read while it is being reparented may
  // still be listed under its old parent: the parent is waited for too.
  std::optional<VideoWindow> shows(const std::string& title, int x, int y, Rgb want,
                                   std::optional<std::uint64_t> parent = std::nullopt) {
    std::optional<VideoWindow> w;
    Rgb got{};
    bool raised = false;
    const bool ok = wait_until([&] {
      w = find_video_window(title);
      if (!w || !w->viewable || (parent && w->parent != *parent)) return false;
      // Once: the other tests' windows share the display.
      if (!std::exchange(raised, true)) raise_video_window(*w);
      auto shot = screen_shot(w->root_x + x, w->root_y + y, 1, 1);
      return shot && near(got = shot->at(0, 0), want);
    });
    if (!ok) {
      ADD_FAILURE() << title << " at (" << x << "," << y << ") shows " << text(got) << ", not " << text(want);
      return std::nullopt;
    }
    return w;
  }

  std::unique_ptr<VideoGpu> gpu_;
  std::optional<WindowManagerScope> manager_;
};

using WindowScreens = WindowScreensTest;
using DockScreens = WindowScreensTest;
using PointerScreens = WindowScreensTest;

// Counts messages that arrive on a queue within `limit`.
std::size_t drain(rt::Receiver<std::monostate>& queue, std::chrono::milliseconds limit = 300ms) {
  std::size_t n = 0;
  while (queue.recv_blocking_for(limit)) ++n;
  return n;
}

}  // namespace

TEST_F(WindowScreens, AFreeWindowShowsItsPictureFittedWithBars) {
  // A 2:1 picture in a 4:3 window: bars above and below.
  auto w = open("free picture", picture(64, 32, kRed));
  ASSERT_TRUE(w);
  auto shown = shows("free picture", 160, 120, kRed);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 320);
  EXPECT_EQ(shown->height, 240);
  auto shot = screen_shot(shown->root_x, shown->root_y, shown->width, shown->height);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->save(screenshot_dir() / "free_window.png"));
  // The picture is 320 x 160, from row 40 to row 199.
  for (auto [x, y, want] : {std::tuple{160, 10, kBlack},
                            {160, 39, kBlack},
                            {160, 40, kRed},
                            {5, 120, kRed},
                            {314, 199, kRed},
                            {160, 200, kBlack},
                            {160, 235, kBlack}})
    EXPECT_TRUE(near(shot->at(x, y), want)) << x << "," << y << ": " << text(shot->at(x, y));
}

TEST_F(WindowScreens, OfTwoFramesSetBeforeADrawTheSecondShows) {
  auto first = picture(8, 6, kRed);
  std::weak_ptr<nw::GpuTexture> first_texture = std::get<nw::frame_source::Rgba>(first).texture;
  auto w = open("newest frame", nw::frame_source::Empty{});
  ASSERT_TRUE(w);
  w->handle.set_frame(std::move(first));
  w->handle.set_frame(picture(8, 6, kGreen));
  EXPECT_TRUE(shows("newest frame", 160, 120, kGreen));
  EXPECT_TRUE(wait_until([&] { return first_texture.expired(); })) << "the replaced frame is released";
  // An empty frame clears to its colour.
  w->handle.set_frame(nw::frame_source::Empty{0.0, 0.0, 1.0});
  EXPECT_TRUE(shows("newest frame", 5, 5, kBlue));
}

TEST_F(DockScreens, ADockedWindowSitsInsideTheMainWindow) {
  MainWindow main(200, 100, 640, 480);
  ASSERT_NE(main.xid, 0u) << "GTK on X11 gives a dock parent";
  auto w =
      open("docked picture", picture(40, 30, kGreen), nw::DockPlacement{main.xid, 100, 50, 200, 150, false});
  ASSERT_TRUE(w);
  auto shown = shows("docked picture", 100, 75, kGreen, main.xid);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->parent, main.xid);
  EXPECT_EQ(std::tuple(shown->x, shown->y, shown->width, shown->height), std::tuple(100, 50, 200, 150));
  // The main window around it, with the docked video in place.
  auto outer = find_video_window("kestrune main window");
  ASSERT_TRUE(outer);
  auto shot = screen_shot(outer->root_x, outer->root_y, outer->width, outer->height);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->save(screenshot_dir() / "docked_window.png"));
  EXPECT_TRUE(near(shot->at(200, 125), kGreen));
  EXPECT_FALSE(near(shot->at(50, 25), kGreen)) << "outside the dock is the main window";
}

TEST_F(DockScreens, RedockKeepsTheIdFramesAndQueues) {
  MainWindow main(200, 100, 640, 480);
  auto w = open("moving", picture(32, 24, kRed));
  ASSERT_TRUE(w);
  ASSERT_TRUE(shows("moving", 160, 120, kRed));
  const auto proxy = w->handle.proxy;
  ASSERT_TRUE(proxy->send(nw::user_event::Redock{w->handle.id, "moving docked",
                                                 nw::DockPlacement{main.xid, 20, 30, 160, 120, true}}));
  auto docked = shows("moving docked", 80, 60, kRed, main.xid);
  ASSERT_TRUE(docked) << "the frame in the slot is drawn by the new window";
  EXPECT_EQ(docked->parent, main.xid);
  EXPECT_EQ(std::tuple(docked->x, docked->y, docked->width, docked->height), std::tuple(20, 30, 160, 120));
  EXPECT_TRUE(wait_until([] { return !find_video_window("moving"); })) << "the old window is gone";
  // The old handle still reaches it, and its presses reach the old queue.
  w->handle.set_frame(picture(32, 24, kGreen));
  EXPECT_TRUE(shows("moving docked", 80, 60, kGreen));
  EXPECT_FALSE(w->closed.is_terminated());
  ASSERT_TRUE(x11::pointer_to(docked->root_x + 80, docked->root_y + 60));
  ASSERT_TRUE(x11::pointer_press());
  ASSERT_TRUE(x11::pointer_release());
  EXPECT_EQ(drain(w->presses), 1u);

  // Without a dock: free-standing at 1280 x 720.
  ASSERT_TRUE(proxy->send(nw::user_event::Redock{w->handle.id, "moving free", std::nullopt}));
  auto free = shows("moving free", 640, 360, kGreen);
  ASSERT_TRUE(free);
  EXPECT_EQ(std::tuple(free->width, free->height), std::tuple(1280, 720));
  w->handle.close();
  EXPECT_TRUE(wait_until([&] { return w->closed.is_terminated(); }));
  EXPECT_TRUE(w->closed.try_recv().has_value()) << "one closed notice, through every re-creation";
}

TEST_F(DockScreens, ARedockThatFailsLeavesNoWindowAndCompletesTheClosedNotice) {
  LogCapture log("error");
  auto w = open("doomed", picture(8, 6, kRed));
  ASSERT_TRUE(w);
  ASSERT_TRUE(shows("doomed", 160, 120, kRed));
  // No such parent window on the display.
  ASSERT_TRUE(w->handle.proxy->send(nw::user_event::Redock{
      w->handle.id, "doomed docked", nw::DockPlacement{0x3fffff, 0, 0, 100, 100, false}}));
  EXPECT_TRUE(wait_until([&] { return w->closed.is_terminated(); }));
  EXPECT_FALSE(w->closed.try_recv().has_value()) << "released unsent";
  // Logged once the attempt has returned, just after the notice completed.
  EXPECT_TRUE(wait_until([&] {
    return log.count("native_window: failed to redock window: the parent window 0x3fffff cannot hold") == 1;
  })) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(wait_until([] { return !find_video_window("doomed") && !find_video_window("doomed docked"); }));
  // Later messages for the id do nothing.
  EXPECT_TRUE(w->handle.proxy->send(nw::user_event::SetVisible{w->handle.id, true}));
  EXPECT_TRUE(w->handle.proxy->send(nw::user_event::Place{w->handle.id, 0, 0, 50, 50}));
  EXPECT_FALSE(wait_until([] { return find_video_window("doomed docked").has_value(); }, 300ms));
}

TEST_F(DockScreens, PlaceSetVisibleAndKeepOnScreenMoveADockedWindow) {
  MainWindow main(200, 100, 640, 480);
  auto w = open("placed", picture(16, 12, kBlue), nw::DockPlacement{main.xid, 10, 10, 200, 150, true});
  ASSERT_TRUE(w);
  ASSERT_TRUE(shows("placed", 100, 75, kBlue));
  const auto& proxy = w->handle.proxy;
  const auto id = w->handle.id;
  const auto geometry = [](const std::string& title) {
    auto v = find_video_window(title);
    return v ? std::tuple(v->x, v->y, v->width, v->height, v->viewable) : std::tuple(0, 0, 0, 0, false);
  };
  ASSERT_TRUE(proxy->send(nw::user_event::Place{id, 300, 200, 240, 180}));
  EXPECT_TRUE(wait_until([&] { return geometry("placed") == std::tuple(300, 200, 240, 180, true); }));
  EXPECT_TRUE(shows("placed", 120, 90, kBlue)) << "drawn at the new size";
  // A zero size is raised to one pixel, and the move still happens.
  ASSERT_TRUE(proxy->send(nw::user_event::Place{id, 5, 6, 0, 0}));
  EXPECT_TRUE(wait_until([&] { return geometry("placed") == std::tuple(5, 6, 1, 1, true); }));

  ASSERT_TRUE(proxy->send(nw::user_event::Place{id, -5, 10, 200, 150}));
  EXPECT_TRUE(wait_until([&] { return geometry("placed") == std::tuple(-5, 10, 200, 150, true); }));
  ASSERT_TRUE(proxy->send(nw::user_event::KeepOnScreen{id}));
  EXPECT_TRUE(wait_until([&] { return geometry("placed") == std::tuple(0, 10, 200, 150, true); }));
  ASSERT_TRUE(proxy->send(nw::user_event::Place{id, 700, 500, 200, 150}));
  ASSERT_TRUE(proxy->send(nw::user_event::KeepOnScreen{id}));
  EXPECT_TRUE(wait_until([&] { return geometry("placed") == std::tuple(440, 330, 200, 150, true); }))
      << "parent 640 x 480 less the window";

  ASSERT_TRUE(proxy->send(nw::user_event::SetVisible{id, false}));
  EXPECT_TRUE(wait_until([&] { return !std::get<4>(geometry("placed")) && find_video_window("placed"); }));
  ASSERT_TRUE(proxy->send(nw::user_event::SetVisible{id, false}));
  ASSERT_TRUE(proxy->send(nw::user_event::SetVisible{id, true}));
  EXPECT_TRUE(wait_until([&] { return std::get<4>(geometry("placed")); }));
}

TEST_F(DockScreens, AMainWindowDestroyedUnderADockedWindowClosesThatWindowOnly) {
  LogCapture log("error");
  auto other = open("bystander", picture(8, 6, kRed));
  ASSERT_TRUE(other);
  auto main = std::make_unique<MainWindow>(200, 100, 640, 480);
  auto w = open("orphan", picture(8, 6, kGreen), nw::DockPlacement{main->xid, 10, 10, 200, 150, true});
  ASSERT_TRUE(w);
  ASSERT_TRUE(shows("orphan", 100, 75, kGreen));
  main.reset();  // the X server destroys the docked window with it
  ASSERT_TRUE(w->handle.proxy->send(nw::user_event::Place{w->handle.id, 20, 20, 100, 100}));
  w->handle.set_frame(picture(8, 6, kBlue));
  EXPECT_TRUE(wait_until([&] { return w->closed.is_terminated(); }));
  EXPECT_TRUE(w->closed.try_recv().has_value());
  EXPECT_GE(log.count("closing this window"), 1u) << ::testing::PrintToString(log.lines());
  // The process and the other window go on.
  other->handle.set_frame(picture(8, 6, kBlue));
  EXPECT_TRUE(shows("bystander", 160, 120, kBlue));
  EXPECT_FALSE(other->closed.is_terminated()) << ::testing::PrintToString(log.lines());
}

TEST_F(WindowScreens, AFaultInOneWindowsDrawingLeavesTheOtherDrawing) {
  LogCapture log("error");
  auto elsewhere = VideoGpu::create();
  ASSERT_TRUE(elsewhere);
  auto a = open("faulty", picture(8, 6, kRed));
  auto b = open("healthy", picture(8, 6, kRed));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(shows("faulty", 160, 120, kRed));
  ASSERT_TRUE(shows("healthy", 160, 120, kRed));
  // A texture of another device: the renderer refuses it.
  std::vector<std::uint8_t> px(8 * 6 * 4, 255);
  auto foreign = (*elsewhere)->rgba(8, 6, px);
  ASSERT_TRUE(foreign);
  a->handle.set_frame(nw::frame_source::Rgba{*foreign});
  EXPECT_TRUE(wait_until([&] { return a->closed.is_terminated(); }));
  EXPECT_TRUE(a->closed.try_recv().has_value());
  EXPECT_EQ(
      log.count("native_window: rendering threw (likely a GPU/driver issue) — closing this window instead "
                "of crashing the whole app"),
      1u)
      << ::testing::PrintToString(log.lines());
  b->handle.set_frame(picture(8, 6, kGreen));
  EXPECT_TRUE(shows("healthy", 160, 120, kGreen));
  EXPECT_FALSE(b->closed.is_terminated());
}

TEST_F(PointerScreens, APressOnTheOverlayIsTheOverlaysAndSendsItsAction) {
  auto [actions_tx, actions_rx] = rt::unbounded<kestrune::video::overlay::OverlayAction>();
  auto state = std::make_shared<kestrune::video::overlay::SharedOverlay>();
  state->state.title = "Ada's screen";
  auto volume = std::make_shared<rt::AtomicF32>(1.0f);
  auto w = manager_->windows().open("with bar", 640, 360, picture(16, 9, kBlue),
                                    nw::gpu_source::Shared{gpu_->shared()}, std::nullopt,
                                    kestrune::video::overlay::OverlayConfig{state, volume, actions_tx});
  ASSERT_TRUE(w);
  manager_->track(w->handle);
  auto at = shows("with bar", 320, 100, kBlue);
  ASSERT_TRUE(at);
  // The pointer over the window brings the bar up at the bottom centre.
  ASSERT_TRUE(x11::pointer_to(at->root_x + 320, at->root_y + 150));
  ASSERT_TRUE(x11::pointer_to(at->root_x + 300, at->root_y + 160));
  std::optional<ScreenShot> shot;
  EXPECT_TRUE(wait_until([&] {
    shot = screen_shot(at->root_x, at->root_y, at->width, at->height);
    return shot && !near(shot->at(320, 324), kBlue);
  })) << "the bar does not cover the picture there";
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->save(screenshot_dir() / "window_with_overlay.png"));
  // The stop button, first in the row: 12 points of margin, 30 wide.
  const int panel_left = (at->width - std::min(at->width - 28, 720) - 24) / 2;
  ASSERT_TRUE(x11::pointer_to(at->root_x + panel_left + 12 + 15, at->root_y + at->height - 14 - 22));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(x11::pointer_press());
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(x11::pointer_release());
  auto action = actions_rx.recv_blocking_for(2s);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(*action, kestrune::video::overlay::OverlayAction::StopViewing);
  EXPECT_EQ(drain(w->presses), 0u) << "the bar's press is not the video's";
  EXPECT_EQ(drain(w->double_clicks), 0u);
  // A press on the picture above the bar is the video's.
  ASSERT_TRUE(x11::pointer_to(at->root_x + 320, at->root_y + 100));
  ASSERT_TRUE(x11::pointer_press());
  ASSERT_TRUE(x11::pointer_release());
  EXPECT_EQ(drain(w->presses), 1u);
}

TEST_F(PointerScreens, PressesDoubleClicksAndDragsReachTheOwner) {
  MainWindow main(200, 100, 640, 480);
  auto w = open("pointer", picture(8, 6, kGreen), nw::DockPlacement{main.xid, 100, 100, 200, 150, true});
  auto fixed = open("fixed", picture(8, 6, kRed), nw::DockPlacement{main.xid, 350, 100, 200, 150, false});
  ASSERT_TRUE(w && fixed);
  auto at = shows("pointer", 100, 75, kGreen);
  ASSERT_TRUE(at);
  const auto click = [](int x, int y) {
    return x11::pointer_to(x, y) && x11::pointer_press() && x11::pointer_release();
  };
  // Two quick presses: a press and a double click.
  ASSERT_TRUE(click(at->root_x + 50, at->root_y + 50));
  ASSERT_TRUE(click(at->root_x + 50, at->root_y + 50));
  EXPECT_EQ(drain(w->presses), 1u);
  EXPECT_EQ(drain(w->double_clicks), 1u);
  // A right press does nothing.
  ASSERT_TRUE(x11::pointer_to(at->root_x + 60, at->root_y + 60));
  ASSERT_TRUE(x11::pointer_press(3));
  ASSERT_TRUE(x11::pointer_release(3));
  EXPECT_EQ(drain(w->presses), 0u);
  std::this_thread::sleep_for(450ms);

  // A drag past the right edge stops at the parent's width less the window's.
  ASSERT_TRUE(x11::pointer_to(at->root_x + 50, at->root_y + 50));
  ASSERT_TRUE(x11::pointer_press());
  // The drag starts where the manager finds the pointer when it takes the press.
  std::this_thread::sleep_for(150ms);
  for (int step = 1; step <= 10; ++step) {
    ASSERT_TRUE(x11::pointer_to(at->root_x + 50 + step * 60, at->root_y + 50 + step * 2));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(x11::pointer_release());
  // The drag starts from where the pointer is when the manager takes the
  // press, which may already be a step further on a busy machine.
  EXPECT_TRUE(wait_until([&] {
    auto v = find_video_window("pointer");
    return v && v->x == 440 && v->y >= 100 && v->y <= 120;
  })) << "x "
      << find_video_window("pointer")->x << ", y " << find_video_window("pointer")->y;
  EXPECT_EQ(drain(w->presses), 1u);

  // A window that is not draggable reports presses but never moves.
  auto f = find_video_window("fixed");
  ASSERT_TRUE(f);
  ASSERT_TRUE(x11::pointer_to(f->root_x + 20, f->root_y + 20));
  ASSERT_TRUE(x11::pointer_press());
  ASSERT_TRUE(x11::pointer_to(f->root_x + 60, f->root_y + 60));
  ASSERT_TRUE(x11::pointer_release());
  EXPECT_EQ(drain(fixed->presses), 1u);
  auto after = find_video_window("fixed");
  ASSERT_TRUE(after);
  EXPECT_EQ(std::tuple(after->x, after->y), std::tuple(350, 100));
}
