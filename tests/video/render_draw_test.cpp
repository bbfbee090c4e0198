// Drawing into a real X window on lavapipe under Xvfb, read back with
// XGetImage: the clear colour, RGBA pictures with their bars, NV12 through
// limited-range BT.709, a new size, textures of another device, and frame
// textures kept alive until the GPU is done with them. The Khronos
// validation layer, when installed, must report nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "support/log_capture.hpp"
#include "support/video_textures.hpp"
#include "support/x_window.hpp"
#include "video/native_window.hpp"
#include "video/surface_renderer.hpp"

namespace nw = kestrune::video::native_window;
namespace ov = kestrune::video::overlay;
using kestrune::testing::Rgb;
using kestrune::testing::Screenshot;
using kestrune::testing::VideoGpu;
using kestrune::testing::XWindow;

namespace {

bool render_close_to(Rgb got, Rgb want, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(got[i]) - int(want[i])) > tolerance) return false;
  }
  return true;
}

std::string rgb_text(Rgb c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + ")";
}

class RenderDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    auto gpu = VideoGpu::create();
    if (!gpu) GTEST_SKIP() << "no lavapipe device: " << gpu.error().message();
    gpu_ = std::move(*gpu);
    if (auto probe = XWindow::open(1, 1); !probe) GTEST_SKIP() << "no X display: " << probe.error().message();
  }

  void TearDown() override {
    renderer_.reset();
    window_.reset();
    if (gpu_) EXPECT_EQ(gpu_->validation_errors(), std::vector<std::string>{});
  }

  // A window of the size and its renderer.
  void open(std::uint32_t width, std::uint32_t height) {
    auto window = XWindow::open(width, height);
    ASSERT_TRUE(window) << window.error().message();
    window_ = std::move(*window);
    auto surface = window_->create_surface(gpu_->instance());
    ASSERT_TRUE(surface) << surface.error().message();
    const auto& shared = gpu_->shared();
    auto config = nw::choose_surface_config(shared.adapter, *surface, "lavapipe", width, height);
    ASSERT_TRUE(config) << config.error().message();
    renderer_ = std::make_unique<nw::SurfaceRenderer>(shared, *surface, *config);
  }

  void show(nw::FrameSource frame) {
    std::lock_guard lock(slot_.mutex);
    slot_.frame = std::move(frame);
  }

  // Draws until the window shows what `good` accepts (the software driver
  // hands the image to the X server on a thread of its own), or gives the
  // last screenshot after 3 s.
  Screenshot draw_until(const std::function<bool(const Screenshot&)>& good) {
    Screenshot shot;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    do {
      now_ += std::chrono::milliseconds(50);
      EXPECT_EQ(renderer_->draw(slot_, overlay_, 1.0f, now_), nw::DrawOutcome::Presented);
      {
        std::lock_guard lock(*gpu_->shared().queue_lock);
        vkQueueWaitIdle(gpu_->shared().queue);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      shot = window_->screenshot();
      if (good(shot)) break;
    } while (std::chrono::steady_clock::now() < until);
    return shot;
  }

  // Every pixel of the rows [from, to) has colour `c` (within `tolerance`).
  static bool rows_are(const Screenshot& shot, std::uint32_t from, std::uint32_t to, Rgb c,
                       int tolerance = 0) {
    for (std::uint32_t y = from; y < to; ++y) {
      for (std::uint32_t x = 0; x < shot.width; ++x) {
        if (!render_close_to(shot.at(x, y), c, tolerance)) return false;
      }
    }
    return true;
  }

  std::unique_ptr<VideoGpu> gpu_;
  std::unique_ptr<XWindow> window_;
  std::unique_ptr<nw::SurfaceRenderer> renderer_;
  nw::FrameSlot slot_{nw::frame_source::Empty{}};
  // What draw_until draws over the picture, and its clock.
  ov::Overlay* overlay_ = nullptr;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(RenderDraw, EmptyFramesClearToTheirColour) {
  ASSERT_NO_FATAL_FAILURE(open(160, 120));
  const std::pair<nw::frame_source::Empty, Rgb> cases[] = {
      {{0.0, 0.0, 0.0}, {0, 0, 0}},
      {{1.0, 0.0, 0.0}, {255, 0, 0}},
      {{0.2, 0.4, 0.6}, {51, 102, 153}},
  };
  for (const auto& [empty, want] : cases) {
    show(empty);
    auto shot = draw_until([&](const Screenshot& s) { return rows_are(s, 0, s.height, want, 1); });
    EXPECT_TRUE(rows_are(shot, 0, shot.height, want, 1))
        << "want " << rgb_text(want) << ", corner " << rgb_text(shot.at(0, 0));
  }
}

TEST_F(RenderDraw, RgbaPicturesAreLetterboxedTopRowFirst) {
  // 4x2: the top row red, the bottom row blue; into 320x240 it becomes
  // 320x160 at y = 40, with black bars above and below.
  ASSERT_NO_FATAL_FAILURE(open(320, 240));
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {255, 0, 0, 255});
  for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {0, 0, 255, 255});
  auto texture = gpu_->rgba(4, 2, pixels);
  ASSERT_TRUE(texture) << texture.error().message();
  show(nw::frame_source::Rgba{*texture});
  auto good = [&](const Screenshot& s) {
    return rows_are(s, 0, 40, {0, 0, 0}) && rows_are(s, 200, 240, {0, 0, 0}) &&
           rows_are(s, 40, 70, {255, 0, 0}) && rows_are(s, 170, 200, {0, 0, 255});
  };
  auto shot = draw_until(good);
  EXPECT_TRUE(good(shot)) << "top bar " << rgb_text(shot.at(160, 20)) << ", picture top "
                          << rgb_text(shot.at(160, 45)) << ", picture bottom " << rgb_text(shot.at(160, 195))
                          << ", bottom bar " << rgb_text(shot.at(160, 220));

  // Pillarboxed the other way: a 2x4 picture in the same window.
  auto tall = gpu_->rgba(2, 4, pixels);
  ASSERT_TRUE(tall);
  show(nw::frame_source::Rgba{*tall});
  auto bars = [](const Screenshot& s) {
    // 120x240 at x = 100.
    return s.at(50, 120) == Rgb{0, 0, 0} && s.at(270, 120) == Rgb{0, 0, 0} &&
           s.at(160, 10) == Rgb{255, 0, 0} && s.at(160, 230) == Rgb{0, 0, 255} &&
           s.at(99, 10) == Rgb{0, 0, 0} && s.at(100, 10) == Rgb{255, 0, 0};
  };
  shot = draw_until(bars);
  EXPECT_TRUE(bars(shot)) << "left bar " << rgb_text(shot.at(50, 120)) << ", edge "
                          << rgb_text(shot.at(100, 10));
}

TEST_F(RenderDraw, Nv12IsLimitedRangeBt709) {
  ASSERT_NO_FATAL_FAILURE(open(64, 36));
  struct Case {
    const char* what;
    std::uint8_t y, u, v;
    Rgb want;
  };
  const Case cases[] = {
      {"black", 16, 128, 128, {0, 0, 0}},
      {"white", 235, 128, 128, {255, 255, 255}},
      {"luma below 16 is black too", 0, 128, 128, {0, 0, 0}},
      {"luma above 235 stays white", 255, 128, 128, {255, 255, 255}},
      {"75% white", 180, 128, 128, {191, 191, 191}},
      {"75% yellow", 168, 44, 136, {191, 191, 0}},
      {"75% cyan", 145, 147, 44, {0, 191, 191}},
      {"75% green", 134, 63, 52, {0, 191, 0}},
      {"75% magenta", 63, 193, 204, {191, 0, 191}},
      {"75% red", 51, 109, 212, {191, 0, 0}},
      {"75% blue", 28, 212, 120, {0, 0, 191}},
  };
  for (const auto& c : cases) {
    auto texture = gpu_->nv12_flat(64, 36, c.y, c.u, c.v);
    ASSERT_TRUE(texture) << texture.error().message();
    show(nw::frame_source::Nv12{*texture});
    auto shot = draw_until([&](const Screenshot& s) { return render_close_to(s.at(32, 18), c.want, 2); });
    EXPECT_TRUE(render_close_to(shot.at(32, 18), c.want, 2))
        << c.what << ": got " << rgb_text(shot.at(32, 18));
    EXPECT_TRUE(rows_are(shot, 0, shot.height, shot.at(32, 18))) << c.what << ": one colour over the window";
  }
}

TEST_F(RenderDraw, ANewSizeIsDrawnAfterConfiguring) {
  ASSERT_NO_FATAL_FAILURE(open(320, 240));
  std::vector<std::uint8_t> white(16 * 9 * 4, 255);
  auto texture = gpu_->rgba(16, 9, white);
  ASSERT_TRUE(texture);
  show(nw::frame_source::Rgba{*texture});
  (void)draw_until([](const Screenshot& s) { return s.at(160, 120) == Rgb{255, 255, 255}; });

  // 400x300 fits 16:9 as 400x225 at y = 37.
  window_->resize(400, 300);
  renderer_->config.width = 400;
  renderer_->config.height = 300;
  renderer_->configure();
  auto good = [](const Screenshot& s) {
    return s.at(200, 20) == Rgb{0, 0, 0} && s.at(200, 40) == Rgb{255, 255, 255} &&
           s.at(399, 261) == Rgb{255, 255, 255} && s.at(200, 280) == Rgb{0, 0, 0};
  };
  auto shot = draw_until(good);
  EXPECT_TRUE(good(shot)) << "top bar " << rgb_text(shot.at(200, 20)) << ", picture "
                          << rgb_text(shot.at(200, 40)) << ", bottom right " << rgb_text(shot.at(399, 261));
}

TEST_F(RenderDraw, ATextureOfAnotherDeviceIsAFault) {
  ASSERT_NO_FATAL_FAILURE(open(64, 64));
  auto other = VideoGpu::create();
  ASSERT_TRUE(other) << other.error().message();
  std::vector<std::uint8_t> pixels(4 * 4 * 4, 128);
  auto foreign = (*other)->rgba(4, 4, pixels);
  ASSERT_TRUE(foreign);
  show(nw::frame_source::Rgba{*foreign});
  EXPECT_THROW(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()), nw::GpuFault);
  // The window goes; the other device's texture is released before its device.
  renderer_.reset();
  show(nw::frame_source::Empty{});
  foreign->reset();
  EXPECT_EQ((*other)->validation_errors(), std::vector<std::string>{});
}

TEST_F(RenderDraw, FrameTexturesLiveUntilTheirFrameIsDone) {
  ASSERT_NO_FATAL_FAILURE(open(128, 128));
  std::vector<std::uint8_t> pixels(256 * 256 * 4, 200);
  std::weak_ptr<nw::GpuTexture> watched;
  {
    auto texture = gpu_->rgba(256, 256, pixels);
    ASSERT_TRUE(texture);
    watched = *texture;
    show(nw::frame_source::Rgba{*texture});
  }
  // The producer replaces its frame right after the draw: the renderer's
  // reference is now the only one, and the GPU may still be reading.
  ASSERT_EQ(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()),
            nw::DrawOutcome::Presented);
  show(nw::frame_source::Empty{});
  EXPECT_FALSE(watched.expired()) << "released at submission, while the GPU may still sample it";
  // Once that frame's slot comes round again its fence has signalled.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()),
              nw::DrawOutcome::Presented);
  }
  EXPECT_TRUE(watched.expired()) << "kept after its frame was done";
}

// Software drivers never report an outdated or lost surface: the hook
// stands in for the driver's answer.
TEST_F(RenderDraw, AnOutdatedSurfaceIsConfiguredAgainWithoutPresenting) {
  ASSERT_NO_FATAL_FAILURE(open(320, 240));
  show(nw::frame_source::Empty{1.0, 1.0, 1.0});
  (void)draw_until([](const Screenshot& s) { return s.at(160, 120) == Rgb{255, 255, 255}; });

  window_->resize(400, 300);
  renderer_->config.width = 400;
  renderer_->config.height = 300;
  show(nw::frame_source::Empty{1.0, 0.0, 0.0});
  renderer_->set_acquire_hook([](const auto&) { return VK_ERROR_OUT_OF_DATE_KHR; });
  EXPECT_EQ(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()),
            nw::DrawOutcome::Outdated);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(window_->screenshot().at(160, 120), (Rgb{255, 0, 0})) << "nothing is presented";

  // Configured for the new size there and then: the next frame fills it.
  renderer_->set_acquire_hook(nullptr);
  auto shot = draw_until([](const Screenshot& s) { return s.at(399, 299) == Rgb{255, 0, 0}; });
  EXPECT_EQ(shot.at(399, 299), (Rgb{255, 0, 0}));
}

TEST_F(RenderDraw, SuboptimalPresentsThenConfiguresAgain) {
  ASSERT_NO_FATAL_FAILURE(open(320, 240));
  window_->resize(400, 300);
  renderer_->config.width = 400;
  renderer_->config.height = 300;
  show(nw::frame_source::Empty{0.0, 0.0, 1.0});
  renderer_->set_acquire_hook([](const auto& acquire) {
    const VkResult r = acquire();
    return r == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : r;
  });
  EXPECT_EQ(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()),
            nw::DrawOutcome::Presented);
  renderer_->set_acquire_hook(nullptr);
  auto shot = draw_until([](const Screenshot& s) { return s.at(399, 299) == Rgb{0, 0, 255}; });
  EXPECT_EQ(shot.at(399, 299), (Rgb{0, 0, 255})) << "the swap chain follows the new size";
}

TEST_F(RenderDraw, FailedAcquisitionsWarnAndSkipTheFrame) {
  ASSERT_NO_FATAL_FAILURE(open(64, 64));
  show(nw::frame_source::Empty{1.0, 1.0, 1.0});
  (void)draw_until([](const Screenshot& s) { return s.at(32, 32) == Rgb{255, 255, 255}; });
  show(nw::frame_source::Empty{0.0, 1.0, 0.0});
  const std::pair<VkResult, const char*> cases[] = {
      {VK_TIMEOUT, "native_window: get_current_texture: timeout"},
      {VK_NOT_READY, "native_window: get_current_texture: timeout"},
      {VK_ERROR_SURFACE_LOST_KHR, "native_window: get_current_texture: lost"},
      {VK_ERROR_VALIDATION_FAILED_EXT, "native_window: get_current_texture: validation failure"},
  };
  for (const auto& [result, warning] : cases) {
    const kestrune::testing::LogCapture logs("warn");
    renderer_->set_acquire_hook([result = result](const auto&) { return result; });
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()),
                nw::DrawOutcome::Skipped);
    }
    EXPECT_EQ(logs.count(warning), 2u) << "one warning per redraw: " << warning;
  }
  EXPECT_EQ(window_->screenshot().at(32, 32), (Rgb{255, 255, 255})) << "nothing is presented";

  // Any other error is a fault of the window's GPU.
  renderer_->set_acquire_hook([](const auto&) { return VK_ERROR_DEVICE_LOST; });
  EXPECT_THROW(renderer_->draw(slot_, nullptr, 1.0f, std::chrono::steady_clock::now()), nw::GpuFault);
  // Recovered: drawing goes on once the surface answers again.
  renderer_->set_acquire_hook(nullptr);
  auto shot = draw_until([](const Screenshot& s) { return s.at(32, 32) == Rgb{0, 255, 0}; });
  EXPECT_EQ(shot.at(32, 32), (Rgb{0, 255, 0}));
}

TEST_F(RenderDraw, TheOverlayIsDrawnOverThePictureAndFades) {
  ASSERT_NO_FATAL_FAILURE(open(800, 400));
  auto state = std::make_shared<ov::SharedOverlay>();
  state->state.title = "Ada's screen";
  auto volume = std::make_shared<kestrune::rt::AtomicF32>(1.0f);
  auto [actions, received] = kestrune::rt::unbounded<ov::OverlayAction>();
  auto bar = std::make_unique<ov::Overlay>(ov::OverlayConfig{state, volume, actions}, 1.0f, 4096, now_);
  overlay_ = bar.get();
  bar->take_input(nw::input::PointerEntered{}, now_);
  bar->take_input(nw::input::PointerMoved{400, 100}, now_);
  auto texture = gpu_->nv12_flat(160, 80, 16, 128, 128);
  ASSERT_TRUE(texture);
  show(nw::frame_source::Nv12{*texture});

  // The panel, premultiplied (25, 26, 28, 216) over the black picture,
  // 14 points above the bottom edge.
  auto shown = [](const Screenshot& s) {
    return render_close_to(s.at(700, 364), {25, 26, 28}, 2) && s.at(400, 100) == Rgb{0, 0, 0} &&
           s.at(400, 392) == Rgb{0, 0, 0};
  };
  auto shot = draw_until(shown);
  EXPECT_TRUE(shown(shot)) << "panel " << rgb_text(shot.at(700, 364)) << ", video "
                           << rgb_text(shot.at(400, 100));

  // The pointer rests: 2 s later the bar fades out and the picture is all
  // that is drawn.
  now_ += std::chrono::seconds(3);
  auto gone = [](const Screenshot& s) { return s.at(700, 364) == Rgb{0, 0, 0}; };
  shot = draw_until(gone);
  EXPECT_TRUE(gone(shot)) << "panel " << rgb_text(shot.at(700, 364));
  EXPECT_EQ(bar->opacity, 0.0f);

  // The renderer waits for the device before the bar frees its objects.
  renderer_.reset();
  overlay_ = nullptr;
}

}  // namespace
