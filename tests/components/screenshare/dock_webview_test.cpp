// The viewer dock in the program's real window on Xvfb with the real window
// manager on lavapipe: two stream windows opened free-standing are docked
// under the main window over the chat-users region, side by side, and follow
// a resize of the main window. Video frames stay empty: no decoder is part of
// this, only the windows and their overlays.
#include <gtest/gtest.h>

#include <mutex>

#include "rt/atomic_f32.hpp"
#include "screenshare/gpu.hpp"
#include "state/app_state.hpp"
#include "support/native_windows.hpp"
#include "support/seeded_app.hpp"
#include "support/seeded_sessions.hpp"
#include "support/test_video_codec.hpp"
#include "video/native_window.hpp"

namespace kestrune::testing {
namespace {

namespace nw = video::native_window;
using namespace std::chrono_literals;

// The viewer's way to a device: the window's surface picks the adapter (of
// the stand-in codec).
nw::GpuSource hand_over() {
  auto codec = test_video_codec();
  auto instance = codec->create_instance();
  EXPECT_TRUE(instance) << instance.error().message();
  auto shared = *instance;
  return nw::gpu_source::HandOver{shared, [codec, shared](VkSurfaceKHR surface) {
                                    return screenshare::gpu::create_device(*codec, shared, surface);
                                  }};
}

class DockWebview : public SeededAppTest {
 protected:
  void SetUp() override {
    if (auto why = native_windows_missing()) GTEST_SKIP() << *why;
    lavapipe_.emplace();
    manager_.emplace();
    SeededAppTest::SetUp();
  }
  void TearDown() override {
    SeededAppTest::TearDown();
    opened_.clear();
    manager_.reset();
    lavapipe_.reset();
  }

  // A viewer of `producer` whose window opens free-standing, as the viewer
  // engine opens it; the dock takes it from there.
  void watch(const std::string& producer) {
    auto overlay = std::make_shared<video::overlay::SharedOverlay>();
    auto [actions_tx, actions_rx] = rt::unbounded<video::overlay::OverlayAction>();
    actions_.push_back(std::move(actions_rx));
    auto opened = nw::open_window(
        "Stream " + producer, 640, 360, nw::frame_source::Empty{}, hand_over(), std::nullopt,
        video::overlay::OverlayConfig{overlay, std::make_shared<rt::AtomicF32>(1.0f), std::move(actions_tx)});
    ASSERT_TRUE(opened) << opened.error().message();
    manager_->track(opened->handle);
    (void)testing::seed_viewer(app_state(), producer, {.window = opened->handle, .overlay = overlay});
    opened_.push_back(std::move(*opened));
  }

  // The region on the page, in CSS pixels (zoom 1, scale 1: window pixels too).
  std::optional<std::array<int, 4>> region() {
    auto r = page(
        "const r = document.querySelector('.chat-users-region')?.getBoundingClientRect();"
        " return r ? [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)] : null;");
    if (!r || !r->is_array()) return std::nullopt;
    return std::array<int, 4>{(*r)[0].get<int>(), (*r)[1].get<int>(), (*r)[2].get<int>(), (*r)[3].get<int>()};
  }

  // A docked window that covers one half of the region.
  bool docked_in_half(const std::array<int, 4>& r) {
    auto w = find_video_window("Screen Share");
    if (!w || w->parent != window().native_id() || !w->viewable) return false;
    const int half = r[2] / 2;
    const bool left = w->x == r[0] && std::abs(w->width - half) <= 1;
    const bool right = std::abs(w->x - (r[0] + half)) <= 1 && std::abs(w->width - (r[2] - half)) <= 1;
    return (left || right) && w->y == r[1] && w->height == r[3];
  }

  std::optional<LavapipeScope> lavapipe_;
  std::optional<WindowManagerScope> manager_;
  std::vector<nw::OpenedWindow> opened_;
  std::vector<rt::Receiver<video::overlay::OverlayAction>> actions_;
};

TEST_F(DockWebview, TwoViewersDockOverTheRegionAndFollowAResize) {
  ASSERT_TRUE(page_until("return !!document.querySelector('.chat-pane');",
                         [](const ui::Json& j) { return j.is_boolean() && j.get<bool>(); }));
  ASSERT_TRUE(app_state()->has_dock_parent) << "the main window is an X11 window";
  // Each window's control bar names its stream.
  app_state()->streams.live_streams.set({{"p1", models::StreamInfo{"Left", std::nullopt, std::nullopt}},
                                         {"p2", models::StreamInfo{"Right", std::nullopt, std::nullopt}}});
  watch("p1");
  watch("p2");

  // The chat gives way; both windows are re-created under the main window.
  ASSERT_TRUE(page_until("return !document.querySelector('.chat-pane');",
                         [](const ui::Json& j) { return j.is_boolean() && j.get<bool>(); }));
  const auto placements = [this] { return app_state()->streams.viewer_placements.peek(); };
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        const auto p = placements();
        return p.size() == 2 && p.at("p1") == state::ViewerPlacement::Docked &&
               p.at("p2") == state::ViewerPlacement::Docked;
      },
      20s));
  auto before = region();
  ASSERT_TRUE(before);
  EXPECT_TRUE(wait_until([&] { return docked_in_half(*before); }, 20s))
      << "no docked window over half of the region " << (*before)[0] << "," << (*before)[1] << " "
      << (*before)[2] << "x" << (*before)[3];
  if (auto w = find_video_window("Screen Share")) raise_video_window(*w);
  EXPECT_GT(screenshot(std::filesystem::path(KESTRUNE_SHOT_DIR) / "DockWebview-docked.png").value_or(0), 20u);

  // The main window grows; the region is measured again and the windows follow.
  gtk_window_resize(window().gtk_window(), 1260, 790);
  std::optional<std::array<int, 4>> after;
  ASSERT_TRUE(rt::run_ui_until(
      [&] {
        after = region();
        return after && (*after)[2] > (*before)[2] + 100;
      },
      20s));
  {
    const auto overlay = testing::viewer_overlay(app_state(), "p1");
    std::lock_guard lock(overlay->mutex);
    EXPECT_EQ(overlay->state.title, "Stream — Left");
  }
  EXPECT_TRUE(wait_until([&] { return docked_in_half(*region()); }, 20s))
      << "the docked windows did not follow the resize to " << (*after)[2] << "x" << (*after)[3];
  EXPECT_GT(screenshot(std::filesystem::path(KESTRUNE_SHOT_DIR) / "DockWebview-resized.png").value_or(0),
            20u);
}

}  // namespace
}  // namespace kestrune::testing
