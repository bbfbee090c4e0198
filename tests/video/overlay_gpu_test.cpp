// The control bar drawn on Mesa's software Vulkan into an offscreen RGBA
// target, as the window's renderer records it: prepare (first use: the
// renderer and the font upload) before the pass, draw inside it, frame_done
// after the fence. The panel must come out in its design colour over black.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "rt/atomic_f32.hpp"
#include "rt/channel.hpp"
#include "screenshare/gpu.hpp"
#include "support/test_video_codec.hpp"
#include "video/overlay_runtime.hpp"

namespace gpu = kestrune::screenshare::gpu;
namespace ov = kestrune::video::overlay;
namespace in = kestrune::video::native_window::input;
using namespace std::chrono_literals;
using kestrune::testing::LavapipeScope;

namespace {

// The pixel positions and the panel rectangle checked below follow from this size, so changing it
// means working them out again.
constexpr std::uint32_t kTargetWidth = 800;
constexpr std::uint32_t kTargetHeight = 400;

// A render pass and framebuffer on one RGBA texture: the stand-in for the
// window's "video overlay" pass (cleared here so the result is known).
struct OverlayTarget {
  // Failures are reported with EXPECT because gtest's ASSERT macros return from the function,
  // which a constructor does not allow; SetUp checks the texture afterwards.
  OverlayTarget(const gpu::EncodeDevice& device) : dev(device.device->handle()) {
    auto created = gpu::create_rgba_texture(device.device, kTargetWidth, kTargetHeight, "overlay target");
    EXPECT_TRUE(created) << created.error().message();
    texture = std::move(*created);

    VkAttachmentDescription colour{};
    colour.format = VK_FORMAT_R8G8B8A8_UNORM;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    // Clearing at the start of each pass keeps translucent frames from blending onto the one
    // before, so the pixels read back are those of the last frame alone.
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layout are the same, so the pass itself changes nothing; draw_frame has to
    // bring the image into this layout before the pass begins.
    colour.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkRenderPassCreateInfo pass_info{};
    pass_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    pass_info.attachmentCount = 1;
    pass_info.pAttachments = &colour;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    EXPECT_EQ(vkCreateRenderPass(dev, &pass_info, nullptr, &pass), VK_SUCCESS);

    // The view belongs to the texture and the framebuffer only refers to it, so the texture has to
    // outlive the framebuffer.
    VkImageView view = texture->view();
    VkFramebufferCreateInfo fb_info{};
    fb_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb_info.renderPass = pass;
    fb_info.attachmentCount = 1;
    fb_info.pAttachments = &view;
    fb_info.width = kTargetWidth;
    fb_info.height = kTargetHeight;
    fb_info.layers = 1;
    EXPECT_EQ(vkCreateFramebuffer(dev, &fb_info, nullptr, &framebuffer), VK_SUCCESS);
  }
  // The body runs before the members are destroyed, so the framebuffer goes while its texture
  // still exists. Handles that were never created are null, which Vulkan's destroy calls ignore.
  ~OverlayTarget() {
    vkDestroyFramebuffer(dev, framebuffer, nullptr);
    vkDestroyRenderPass(dev, pass, nullptr);
  }
  // A copy would destroy the same two handles a second time.
  OverlayTarget(const OverlayTarget&) = delete;
  OverlayTarget& operator=(const OverlayTarget&) = delete;

  VkDevice dev;
  std::shared_ptr<kestrune::video::native_window::GpuTexture> texture;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
};

class OverlayGpu : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use device_ and
  // target_ without checking them again.
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(LavapipeScope::kIcd)) << "mesa-vulkan-drivers provides lavapipe";
    auto device = gpu::init_encode_device(kestrune::testing::test_video_codec(), std::nullopt);
    ASSERT_TRUE(device) << device.error().message();
    device_ = std::move(*device);
    target_ = std::make_unique<OverlayTarget>(device_);
    ASSERT_TRUE(target_->texture);
  }

  // One frame of the bar recorded and run to completion on the GPU.
  void draw_frame(ov::Overlay& bar) {
    auto recorder = gpu::Recorder::begin(device_.device);
    ASSERT_TRUE(recorder) << recorder.error().message();
    VkCommandBuffer cmd = recorder->commands();
    // Recorded ahead of the pass, whose initialLayout expects exactly this layout.
    recorder->transition(*target_->texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // The bar gets the render pass as well, because a Vulkan pipeline can only be used in a pass
    // compatible with the one it was created for.
    const ov::OverlayGpu gpu_info{device_.instance->handle(),
                                  device_.device->adapter(),
                                  device_.device->handle(),
                                  device_.device->graphics().family,
                                  device_.device->graphics().queue,
                                  target_->pass,
                                  2};
    // The font upload needs copy commands, which Vulkan forbids inside a render pass.
    bar.prepare(cmd, gpu_info);
    VkClearValue black{};
    black.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = target_->pass;
    begin.framebuffer = target_->framebuffer;
    begin.renderArea.extent = {kTargetWidth, kTargetHeight};
    begin.clearValueCount = 1;
    begin.pClearValues = &black;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    bar.draw(cmd);
    vkCmdEndRenderPass(cmd);
    // A VkQueue must not be used from two threads at once. The lock is held until the function
    // returns, so it covers the wait and frame_done too.
    std::lock_guard lock(*device_.lock);
    auto submitted = std::move(*recorder).submit();
    ASSERT_TRUE(submitted) << submitted.error().message();
    ASSERT_TRUE(submitted->wait());
    bar.frame_done();
  }

  // Four frames of a bar opened at `first_scale` that moves to `last_scale`
  // after two, then the target's pixels.
  std::vector<std::uint8_t> draw_bar(float first_scale, float last_scale) {
    auto state = std::make_shared<ov::SharedOverlay>();
    state->state.title = "Ada's screen";
    auto volume = std::make_shared<kestrune::rt::AtomicF32>(0.7f);
    auto [tx, rx] = kestrune::rt::unbounded<ov::OverlayAction>();
    // A fixed start instead of the real clock, so that every run passes through the same fade.
    auto now = std::chrono::steady_clock::time_point{} + 1000s;
    {
      ov::Overlay bar(ov::OverlayConfig{state, volume, tx}, first_scale, 4096, now);
      // The pointer rests over the video, which is enough to show the bar without highlighting a
      // button.
      bar.take_input(in::PointerEntered{}, now);
      bar.take_input(in::PointerMoved{400, 100}, now);
      for (int i = 0; i < 4; ++i) {
        // 200 ms is longer than the 120 ms fade, so the bar is fully opaque from the first frame,
        // and four frames end well before the 2 s of rest that hide it.
        now += 200ms;
        // Frames 0 and 1 use the first scale, 2 and 3 the last, so the bar has already uploaded
        // text for the old scale when the change comes.
        const float scale = i < 2 ? first_scale : last_scale;
        EXPECT_TRUE(bar.run(kTargetWidth, kTargetHeight, scale, now));
        draw_frame(bar);
      }
    }
    auto pixels = gpu::read_back(*target_->texture);
    EXPECT_TRUE(pixels) << pixels.error().message();
    return pixels ? std::move(*pixels) : std::vector<std::uint8_t>{};
  }

  // Members are destroyed in reverse order: the target first, then the device it was made on, and
  // the lavapipe scope last.
  LavapipeScope lavapipe_;
  gpu::EncodeDevice device_;
  std::unique_ptr<OverlayTarget> target_;
};

}  // namespace

TEST_F(OverlayGpu, ThePanelIsDrawnInItsDesignColourOverTheVideo) {
  auto state = std::make_shared<ov::SharedOverlay>();
  state->state.title = "Ada's screen";
  state->state.can_pop_out = true;
  auto volume = std::make_shared<kestrune::rt::AtomicF32>(1.0f);
  auto [tx, rx] = kestrune::rt::unbounded<ov::OverlayAction>();
  auto now = std::chrono::steady_clock::time_point{} + 1000s;
  {
    ov::Overlay bar(ov::OverlayConfig{state, volume, tx}, 1.0f, 4096, now);
    bar.take_input(in::PointerEntered{}, now);
    bar.take_input(in::PointerMoved{400, 100}, now);
    // Three frames: the first uploads the font, the later ones reuse it.
    for (int i = 0; i < 3; ++i) {
      now += 200ms;
      ASSERT_TRUE(bar.run(kTargetWidth, kTargetHeight, 1.0f, now));
      draw_frame(bar);
    }
    // Centred, (800 - 744) / 2 = 28 from the left, and 14 points above the bottom edge, 400 - 14 -
    // 44 = 342.
    ASSERT_EQ(bar.panel(), (ov::Overlay::Rect{28, 342, 744, 44}));
  }  // the bar's GPU objects go while the device is idle

  auto pixels = gpu::read_back(*target_->texture);
  ASSERT_TRUE(pixels) << pixels.error().message();
  const auto at = [&](int x, int y) {
    // Rows are tightly packed at four bytes a pixel: (700, 364) starts at (364 * 800 + 700) * 4 =
    // 1167600. Alpha is left out of the result.
    const std::size_t i = (std::size_t(y) * kTargetWidth + std::size_t(x)) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    // Two levels of slack per channel allow for rounding in the blending.
    for (int c = 0; c < 3; ++c)
      if (std::abs(got[c] - want[c]) > 2) return false;
    return true;
  };
  // Premultiplied (25, 26, 28, 216) over black is (25, 26, 28).
  EXPECT_TRUE(near(at(700, 364), {25, 26, 28})) << at(700, 364)[0] << "," << at(700, 364)[1];
  EXPECT_TRUE(near(at(400, 100), {0, 0, 0}));
  EXPECT_TRUE(near(at(400, 390), {0, 0, 0})) << "below the panel: 14 points of video";

  // The stop icon: strokes brighter than the panel inside its button.
  int lit = 0;
  // The row starts 12 points inside the panel, at x = 40, and the 30-point button is centred on y
  // = 364, hence 349 to 379. The panel's own red is about 25, so anything above 60 belongs to the
  // icon.
  for (int y = 349; y < 379; ++y)
    for (int x = 40; x < 70; ++x) lit += at(x, y)[0] > 60 ? 1 : 0;
  EXPECT_GT(lit, 20);
  // The title's text shows too.
  int text = 0;
  for (int y = 350; y < 378; ++y)
    for (int x = 296; x < 380; ++x) text += at(x, y)[0] > 120 ? 1 : 0;
  EXPECT_GT(text, 20);
}

TEST_F(OverlayGpu, AChangeOfScaleUploadsTextRasterisedForTheNewScale) {
  const auto moved = draw_bar(1.0f, 1.5f);
  const auto opened_there = draw_bar(1.5f, 1.5f);
  ASSERT_EQ(moved.size(), opened_there.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < moved.size(); ++i) differing += moved[i] != opened_there[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u) << "the bar that moved draws as one opened at that scale";
  // The counterpart to the check above: if scale had no effect on the pixels, the two runs would
  // match without proving anything.
  EXPECT_NE(moved, draw_bar(1.0f, 1.0f));
}
