// The renderer's pure choices: where the picture goes in the window, which
// surface format and alpha mode a window is configured with, and how the
// swap chain's answers are read.
#include <gtest/gtest.h>

#include <vector>

#include "video/surface_renderer.hpp"

namespace nw = kestrune::video::native_window;

// The scale is the smaller of window width over frame width and window height over frame height,
// so the picture touches two opposite edges and the space left over is split evenly between the
// other two.
TEST(FitPicture, KeepsTheAspectCentresAndNeverCollapses) {
  struct Case {
    const char* what;
    float tw, th, sw, sh;
    nw::Viewport expected;
  };
  // For 1920x1080 in 1280x1024 the ratios are 0.667 and 0.948; the smaller gives 1280x720, and
  // (1024 - 720) / 2 puts it at y = 152. Sizes round but offsets drop their fraction: 437.5
  // becomes 437 in the second case. The zero-width cases also fix the order of steps: x is 320,
  // half of 640 - 0, so the offset comes from the size before it is raised to 1; afterwards it
  // would be 319.5 and give 319.
  const Case cases[] = {
      {"wide frame in a taller window: bars above and below", 1920, 1080, 1280, 1024, {0, 152, 1280, 720}},
      {"tall frame in a wide window: bars left and right", 1080, 1920, 1280, 720, {437, 0, 405, 720}},
      {"same aspect fills the window", 1280, 720, 640, 360, {0, 0, 640, 360}},
      {"small frame is scaled up", 320, 180, 1280, 720, {0, 0, 1280, 720}},
      {"zero-sized frame divides by 1, not 0: a centred 1x1", 0, 0, 640, 360, {320, 180, 1, 1}},
      {"zero width alone", 0, 100, 640, 360, {320, 0, 1, 360}},
      {"zero-sized window: still 1x1", 1920, 1080, 0, 0, {0, 0, 1, 1}},
      {"2.5 pixels round away from zero, to 3", 2, 1, 5, 5, {0, 1, 5, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nw::fit_picture(c.tw, c.th, c.sw, c.sh), c.expected) << c.what;
  }
}

// The order of the surface's list decides, not a favourite format: the 10-bit case keeps its first
// entry although a common 8-bit one follows. The colour space is the same throughout, so only the
// format can make the difference.
TEST(SurfaceConfigChoice, PrefersTheFirstFormatWithoutSrgb) {
  constexpr auto srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  struct Case {
    const char* what;
    std::vector<VkSurfaceFormatKHR> formats;
    VkFormat expected;
  };
  const Case cases[] = {
      {"sRGB listed first",
       {{VK_FORMAT_B8G8R8A8_SRGB, srgb},
        {VK_FORMAT_R8G8B8A8_SRGB, srgb},
        {VK_FORMAT_B8G8R8A8_UNORM, srgb},
        {VK_FORMAT_R8G8B8A8_UNORM, srgb}},
       VK_FORMAT_B8G8R8A8_UNORM},
      {"only sRGB: the first",
       {{VK_FORMAT_R8G8B8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}},
       VK_FORMAT_R8G8B8A8_SRGB},
      {"a 10-bit format first",
       {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}},
       VK_FORMAT_A2B10G10R10_UNORM_PACK32},
  };
  for (const auto& c : cases) {
    auto config = nw::pick_surface_config(c.formats, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, "gpu", 640, 360);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(config->format, c.expected) << c.what << ": " << nw::format_name(config->format);
  }
}

TEST(SurfaceConfigChoice, AlphaSizeAndTheFixedSettings) {
  const std::vector<VkSurfaceFormatKHR> formats{
      {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
  // The mask holds inherit (0x8) and post-multiplied (0x4), so the lowest set bit is 0x4, whatever
  // order they are written in. The 0x0 size must come back as 1x1, because Vulkan does not allow a
  // swap chain with a zero extent.
  auto inherit = nw::pick_surface_config(
      formats, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, "gpu", 0, 0);
  ASSERT_TRUE(inherit);
  EXPECT_EQ(inherit->alpha_mode, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR)
      << "the first listed (lowest) bit";
  EXPECT_EQ(inherit->width, 1u);
  EXPECT_EQ(inherit->height, 1u);
  // FIFO is the one present mode that Vulkan requires of every surface that can be presented to,
  // so it needs no query.
  EXPECT_EQ(inherit->present_mode, VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(inherit->max_frame_latency, 2u);

  auto none = nw::pick_surface_config(formats, 0, "gpu", 1280, 720);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->alpha_mode, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
      << "none offered: automatic, which is opaque";
  EXPECT_EQ(none->width, 1280u);
  EXPECT_EQ(none->height, 720u);
}

TEST(SurfaceConfigChoice, NoFormatsMeansTheAdapterCannotPresent) {
  // The adapter name plays no part in the choice and shows up only in the error text, which is
  // compared whole.
  auto config =
      nw::pick_surface_config({}, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, "llvmpipe (LLVM 15.0.6)", 640, 360);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message(),
            "adapter llvmpipe (LLVM 15.0.6) cannot present to this window's surface (no supported surface "
            "formats)");
}

TEST(SurfaceAcquireOutcome, MapsTheSwapChainsAnswers) {
  using O = nw::AcquireOutcome;
  // Suboptimal is a success code that comes with an image, while out of date delivers none, so the
  // two must stay apart. Timeout and not ready both mean no image yet and share one outcome.
  const std::pair<VkResult, O> cases[] = {
      {VK_SUCCESS, O::Success},
      {VK_SUBOPTIMAL_KHR, O::Suboptimal},
      {VK_ERROR_OUT_OF_DATE_KHR, O::Outdated},
      {VK_TIMEOUT, O::Timeout},
      {VK_NOT_READY, O::Timeout},
      {VK_ERROR_SURFACE_LOST_KHR, O::Lost},
      {VK_ERROR_VALIDATION_FAILED_EXT, O::ValidationFailure},
      {VK_ERROR_DEVICE_LOST, O::Fault},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, O::Fault},
  };
  for (const auto& [result, outcome] : cases) {
    EXPECT_EQ(nw::acquire_outcome(result), outcome) << nw::result_name(result);
  }
  // The drawing tests count warnings that end in this same word, so a change here must be made
  // there too.
  EXPECT_EQ(nw::outcome_name(O::Timeout), "timeout");
  EXPECT_EQ(nw::format_name(VK_FORMAT_B8G8R8A8_UNORM), "B8G8R8A8Unorm");
}
