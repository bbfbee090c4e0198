// The real window manager on Xvfb with lavapipe: one manager thread however
// many first opens race, no display failing the start and the next open
// trying again, the closing paths (Close, twice, at once, from the desktop),
// messages for unknown windows, and an open that fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "rt/owned_thread.hpp"
#include "screenshare/gpu.hpp"
#include "support/log_capture.hpp"
#include "support/native_windows.hpp"
#include "support/test_video_codec.hpp"
#include "support/x_windows.hpp"
#include "video/native_window.hpp"
#include "video/window_manager.hpp"

namespace nw = kestrune::video::native_window;
namespace gpu = kestrune::screenshare::gpu;
namespace rt = kestrune::rt;
using kestrune::Result;
using namespace kestrune::testing;
using namespace std::chrono_literals;

namespace {

// The viewer's way to a device: the window's surface picks the adapter (of
// the stand-in codec).
nw::GpuSource hand_over(std::function<Result<nw::SharedGpu>(VkSurfaceKHR)> instead = nullptr) {
  // The default callback holds the codec and the instance by value, because it is called only
  // after this function has returned. A test can pass its own callback to decide what happens once
  // the surface exists.
  auto codec = test_video_codec();
  auto instance = codec->create_instance();
  EXPECT_TRUE(instance) << instance.error().message();
  auto shared = *instance;
  if (!instead)
    instead = [codec, shared](VkSurfaceKHR surface) { return gpu::create_device(*codec, shared, surface); };
  return nw::gpu_source::HandOver{shared, std::move(instead)};
}

// Opens an undocked 320 x 240 window with an empty frame and no overlay. Success means that the
// manager took the request; the window itself may still fail to open, which the caller learns from
// the closed queue.
Result<nw::OpenedWindow> open(const std::string& title, nw::GpuSource source) {
  return nw::open_window(title, 320, 240, nw::frame_source::Empty{}, std::move(source), std::nullopt,
                         std::nullopt);
}

// Waits for the closed notice: true when the manager signalled it, false
// when its sender was released unsent (the window never opened).
std::optional<bool> closed_notice(rt::OneshotReceiver<>& closed) {
  // The receiver is terminated both after a signal and after a release, so try_recv() has to tell
  // the two apart. An empty result is the third outcome: neither happened before the wait ran out.
  if (!wait_until([&] { return closed.is_terminated(); })) return std::nullopt;
  return closed.try_recv().has_value();
}

class ManagerTest : public ::testing::Test {
 protected:
  // When the test is skipped here, both scopes stay empty. TearDown still runs, and resetting an
  // empty optional does nothing.
  void SetUp() override {
    if (auto why = native_windows_missing()) GTEST_SKIP() << *why;
    // The previous test's manager thread may still be on its way out.
    ASSERT_TRUE(wait_until([] { return nw::live_window_managers() == 0; }, 5s));
    // The driver scope is set up before the manager scope and torn down after it, so the manager
    // never outlasts the driver setup it works with.
    lavapipe_.emplace();
    manager_.emplace();
  }
  void TearDown() override {
    manager_.reset();
    lavapipe_.reset();
  }
  std::optional<LavapipeScope> lavapipe_;
  std::optional<WindowManagerScope> manager_;
};

}  // namespace

using ManagerStart = ManagerTest;
using ManagerClose = ManagerTest;

TEST_F(ManagerStart, TwoConcurrentFirstOpensShareOneManagerThread) {
  // Holds each thread until the other has arrived, so that the two opens start together and race
  // to start the manager.
  std::latch go(2);
  std::optional<Result<nw::OpenedWindow>> a, b;
  std::thread ta([&] {
    go.arrive_and_wait();
    a = open("first", hand_over());
  });
  std::thread tb([&] {
    go.arrive_and_wait();
    b = open("second", hand_over());
  });
  ta.join();
  tb.join();
  // The results are read only after both joins; until then each one belongs to the thread that
  // writes it.
  ASSERT_TRUE(*a && *b);
  manager_->track((*a)->handle);
  EXPECT_EQ((*a)->handle.proxy, (*b)->handle.proxy) << "both on the same manager";
  EXPECT_EQ(nw::live_window_managers(), 1u);
  // Either thread may win the race, so the ids are sorted before they are compared. They must be
  // consecutive, and the third window continues the same count.
  const auto ids = std::minmax((*a)->handle.id, (*b)->handle.id);
  EXPECT_EQ(ids.second, ids.first + 1);
  // Both windows really open.
  EXPECT_TRUE(wait_until([] { return find_video_window("first") && find_video_window("second"); }));
  auto third = open("third", hand_over());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->handle.id, ids.second + 1);
  EXPECT_EQ(nw::live_window_managers(), 1u) << "a running manager is not started again";
}

TEST_F(ManagerStart, WithoutADisplayTheStartFailsAndTheNextOpenRetries) {
  LogCapture log("error");
  // Copied into a string, because the pointer from getenv may no longer be valid once the variable
  // is unset.
  const std::string display = std::getenv("DISPLAY");
  ::unsetenv("DISPLAY");
  auto failed = open("nowhere", hand_over());
  ::setenv("DISPLAY", display.c_str(), 1);
  // Checked only after DISPLAY is back: a failed ASSERT leaves the test at once, and the tests
  // after it would then run without a display.
  ASSERT_FALSE(failed);
  // The caller gets this general message, while the cause, the event loop that could not be
  // created, goes to the log.
  EXPECT_EQ(failed.error().message(), "native window manager thread did not start");
  EXPECT_EQ(log.count("error kestrune_client::native_window: native_window: failed to create event loop: "),
            1u)
      << ::testing::PrintToString(log.lines());
  // The count has to fall to zero before the retry, or the check for one manager below could be
  // counting the failed thread.
  EXPECT_TRUE(wait_until([] { return nw::live_window_managers() == 0; }))
      << "the failed manager's thread ended";

  auto retried = open("somewhere", hand_over());
  ASSERT_TRUE(retried) << retried.error().message();
  manager_->track(retried->handle);
  EXPECT_EQ(nw::live_window_managers(), 1u);
  EXPECT_TRUE(wait_until([] { return find_video_window("somewhere").has_value(); }));
}

TEST_F(ManagerClose, CloseRightAfterOpenOpensThenClosesAndASecondCloseIsIgnored) {
  LogCapture log("info");
  auto keep = open("kept", hand_over());
  ASSERT_TRUE(keep);
  manager_->track(keep->handle);
  auto w = open("brief", hand_over());
  ASSERT_TRUE(w);
  // The close is sent without waiting for the window to appear. It queues behind the open, so the
  // window is still opened first, as the count of two "opened" lines at the end confirms.
  w->handle.close();
  w->handle.close();
  EXPECT_EQ(closed_notice(w->closed), true) << "signalled, not merely released";
  // Messages for a gone window and for one that never existed change nothing.
  for (std::uint64_t id : {w->handle.id, std::uint64_t{999'999}}) {
    auto proxy = keep->handle.proxy;
    // A successful send says only that the manager still takes messages, not that it knows the id.
    EXPECT_TRUE(proxy->send(nw::user_event::Redraw{id}));
    EXPECT_TRUE(proxy->send(nw::user_event::Close{id}));
    EXPECT_TRUE(proxy->send(nw::user_event::Place{id, 1, 2, 3, 4}));
    EXPECT_TRUE(proxy->send(nw::user_event::SetVisible{id, false}));
    EXPECT_TRUE(proxy->send(nw::user_event::KeepOnScreen{id}));
    EXPECT_TRUE(proxy->send(nw::user_event::Redock{id, "moved", std::nullopt}));
  }
  // Dropping every handle of "kept" leaves it open.
  const auto proxy = keep->handle.proxy;
  { auto dropped = std::move(*keep); }
  // The proxy copied above is still held, but the window's own handle and queues are gone by now.
  EXPECT_TRUE(wait_until([] { return find_video_window("kept").has_value(); }));
  EXPECT_TRUE(wait_until([] { return !find_video_window("brief"); })) << "destroyed after its notice";
  // A Redock for an unknown id must not create a window under the new title.
  EXPECT_FALSE(find_video_window("moved"));
  EXPECT_EQ(log.count("native_window: opened "), 2u) << "both windows opened";
}

TEST_F(ManagerClose, ACloseFromTheDesktopSignalsClosed) {
  auto w = open("desktop close", hand_over());
  ASSERT_TRUE(w);
  manager_->track(w->handle);
  std::optional<VideoWindow> shown;
  // The request to close goes to the X window, not through the handle, so the window has to be on
  // the display first to have an id there.
  ASSERT_TRUE(wait_until([&] { return (shown = find_video_window("desktop close")).has_value(); }));
  ASSERT_TRUE(x11::request_close(shown->id));
  EXPECT_EQ(closed_notice(w->closed), true);
  EXPECT_TRUE(wait_until([] { return !find_video_window("desktop close"); }));
}

TEST_F(ManagerClose, AFailedOpenReleasesTheCallersQueues) {
  LogCapture log("error");
  // Set by the callback during the attempt to open, and read only after the closed notice has
  // completed, when the callback is done.
  bool asked = false;
  auto w = open("refused", hand_over([&](VkSurfaceKHR) -> Result<nw::SharedGpu> {
                  asked = true;
                  return kestrune::fail("no adapter can present here");
                }));
  // The open still succeeds here, since the device is asked for only once the manager has a
  // surface.
  ASSERT_TRUE(w);
  manager_->track(w->handle);
  EXPECT_EQ(closed_notice(w->closed), false) << "released unsent: the window never opened";
  EXPECT_TRUE(asked);
  // The kind matters: closed means that the sender is gone, whereas a queue that is merely empty
  // would make an owner wait on for a window that never came.
  EXPECT_EQ(w->presses.recv_blocking_for(1s).error().kind, rt::RecvError::Kind::closed);
  EXPECT_EQ(w->double_clicks.recv_blocking_for(1s).error().kind, rt::RecvError::Kind::closed);
  // Logged once the attempt has returned, just after the notice completed.
  EXPECT_TRUE(wait_until([&] {
    return log.count("native_window: failed to open window: no adapter can present here") == 1;
  })) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(find_video_window("refused"));
  // The manager goes on.
  auto next = open("after the failure", hand_over());
  ASSERT_TRUE(next);
  EXPECT_TRUE(wait_until([] { return find_video_window("after the failure").has_value(); }));
}

TEST_F(ManagerClose, QuitsStopEndsTheLoopAndClosesItsWindows) {
  auto w = open("open at quit", hand_over());
  ASSERT_TRUE(w);
  manager_->track(w->handle);
  ASSERT_TRUE(wait_until([] { return find_video_window("open at quit").has_value(); }));
  // Asks every thread to stop within two seconds and returns those that did not, so an empty list
  // means that the manager's loop ended in time.
  const auto late = rt::stop_all_threads(std::chrono::steady_clock::now() + 2s);
  EXPECT_TRUE(late.empty()) << ::testing::PrintToString(late);
  // Read without waiting, because the stop has already seen the manager's thread end.
  EXPECT_EQ(nw::live_window_managers(), 0u);
  // Signalled or released are both accepted here. What must not happen is that the notice never
  // completes and leaves its owner waiting.
  EXPECT_TRUE(closed_notice(w->closed).has_value()) << "the window's notice outlived its loop";
  EXPECT_TRUE(wait_until([] { return !find_video_window("open at quit"); }));
}
