// The producer's side of the native video windows through the
// manager seam: opening without a manager, a manager that cannot start and
// one that has ended, ids, the frame slot, the closed notice and the input
// queues, and a hand-over window's device, with the recording stand-in.
#include <gtest/gtest.h>

#include <variant>

#include "support/recording_window.hpp"
#include "video/native_window.hpp"

namespace nw = kestrune::video::native_window;
using kestrune::Result;
using kestrune::testing::RecordingWindows;
using namespace std::chrono_literals;

namespace {

nw::FrameSource picture() { return nw::frame_source::Rgba{}; }

Result<nw::OpenedWindow> open_plain(nw::Windows& windows, std::string title = "Screen Share") {
  return windows.open(std::move(title), 1280, 720, nw::frame_source::Empty{},
                      nw::gpu_source::Shared{nw::SharedGpu{}}, std::nullopt, std::nullopt);
}

struct RefusingProxy : nw::EventProxy {
  bool send(nw::UserEvent) override { return false; }  // the loop has ended
};

}  // namespace

TEST(NativeWindowSeam, WithoutAManagerOpeningFailsClearly) {
  nw::Windows none(nullptr);
  auto opened = open_plain(none);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "native video windows are not available");
}

// Each owner starts and keeps its own manager: a second one's windows never
// reach the first one's.
TEST(NativeWindowSeam, EachWindowsStartsItsOwnManager) {
  RecordingWindows first;
  RecordingWindows second;
  auto a = open_plain(first.manager(), "first");
  auto b = open_plain(second.manager(), "second");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(first.windows().size(), 1u);
  EXPECT_EQ(first.windows()[0].title, "first");
  ASSERT_EQ(second.windows().size(), 1u);
  EXPECT_EQ(second.windows()[0].title, "second");
}

TEST(NativeWindowSeam, AFailedStartIsTriedAgainByTheNextOpen) {
  int starts = 0;
  nw::Windows windows([&]() -> Result<std::shared_ptr<nw::EventProxy>> {
    if (++starts == 1) return kestrune::fail("native window manager thread did not start");
    return std::make_shared<RefusingProxy>();
  });
  auto first = open_plain(windows);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "native window manager thread did not start");
  auto second = open_plain(windows);
  ASSERT_TRUE(second);
  auto third = open_plain(windows);
  ASSERT_TRUE(third);
  EXPECT_EQ(starts, 2) << "a running manager is not started again";
  // The loop has ended: the handle comes back, its window is already gone.
  EXPECT_TRUE(second->closed.is_terminated());
  EXPECT_FALSE(second->presses.try_recv());
  second->handle.set_frame(picture());  // refused silently
}

TEST(NativeWindowSeam, OpenPostsTheWindowWithFreshIds) {
  RecordingWindows windows;
  auto a = open_plain(windows.manager(), "first");
  auto b = open_plain(windows.manager(), "second");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->handle.id, a->handle.id + 1);
  auto seen = windows.window(b->handle.id);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "second");
  EXPECT_EQ(seen->width, 1280u);
  EXPECT_EQ(seen->height, 720u);
  EXPECT_TRUE(seen->open);
  EXPECT_FALSE(seen->has_overlay);
  EXPECT_EQ(seen->frames_seen, 0u) << "the empty initial frame is no picture";
}

TEST(NativeWindowSeam, SetFrameReplacesTheSlotAndEveryFrameIsDrawn) {
  RecordingWindows windows({.keep_frames = 2});
  auto w = open_plain(windows.manager());
  ASSERT_TRUE(w);
  for (int i = 0; i < 5; ++i) w->handle.set_frame(picture());
  auto seen = windows.window(w->handle.id);
  EXPECT_EQ(seen->frames_seen, 5u);
  EXPECT_EQ(seen->frames.size(), 2u);
  // The slot keeps the newest only; an empty frame clears the picture.
  w->handle.set_frame(nw::frame_source::Empty{});
  std::lock_guard lock(w->handle.frame_slot->mutex);
  EXPECT_TRUE(std::holds_alternative<nw::frame_source::Empty>(w->handle.frame_slot->frame));
}

TEST(NativeWindowSeam, CloseSignalsTheClosedNoticeOnceAndEndsTheQueues) {
  RecordingWindows windows;
  auto w = open_plain(windows.manager());
  ASSERT_TRUE(w);
  windows.press(w->handle.id);
  windows.double_click(w->handle.id);
  EXPECT_TRUE(w->presses.try_recv());
  EXPECT_TRUE(w->double_clicks.try_recv());
  EXPECT_FALSE(w->closed.is_terminated());
  w->handle.close();
  EXPECT_TRUE(w->closed.is_terminated());
  EXPECT_TRUE(w->closed.try_recv()) << "signalled, not just dropped";
  w->handle.close();  // a second Close is ignored
  EXPECT_TRUE(windows.window(w->handle.id)->closed);
  w->handle.set_frame(picture());  // after the window: stored, not drawn
  EXPECT_EQ(windows.window(w->handle.id)->frames_seen, 0u);
}

TEST(NativeWindowSeam, TheDesktopClosingTheWindowSignalsLikeClose) {
  RecordingWindows windows;
  auto w = open_plain(windows.manager());
  ASSERT_TRUE(w);
  windows.user_close(w->handle.id);
  EXPECT_TRUE(w->closed.try_recv());
}

TEST(NativeWindowSeam, HandOverAsksTheOwnerForTheDeviceOnce) {
  struct Case {
    bool device_fails;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    RecordingWindows windows({.fail_device = c.device_fails});
    int calls = 0;
    auto lock = std::make_shared<std::mutex>();
    nw::gpu_source::HandOver hand_over{nullptr, [&](VkSurfaceKHR) -> Result<nw::SharedGpu> {
                                         ++calls;
                                         return nw::SharedGpu{.queue_lock = lock};
                                       }};
    auto [actions_tx, actions_rx] = kestrune::rt::unbounded<kestrune::video::overlay::OverlayAction>();
    auto w = windows.manager().open(
        "Screen Share", 1280, 720, nw::frame_source::Empty{}, std::move(hand_over), std::nullopt,
        kestrune::video::overlay::OverlayConfig{nullptr, nullptr, std::move(actions_tx)});
    ASSERT_TRUE(w);
    auto seen = windows.window(w->handle.id);
    if (c.device_fails) {
      EXPECT_EQ(calls, 0);
      EXPECT_FALSE(seen->open);
      // A window that failed to open: the notice completes unsignalled, the queues close.
      EXPECT_TRUE(w->closed.is_terminated());
      EXPECT_FALSE(w->closed.try_recv());
    } else {
      EXPECT_EQ(calls, 1);
      EXPECT_TRUE(seen->open);
      EXPECT_TRUE(seen->has_overlay);
      ASSERT_TRUE(seen->gpu);
      EXPECT_EQ(seen->gpu->queue_lock, lock);
    }
  }
}
