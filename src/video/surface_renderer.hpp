#pragma once
// Draws one native video window on its GPU device: the surface's
// configuration (swap chain), the NV12 and RGBA pictures fitted into the
// window with black bars, the control overlay on top, submission and
// presentation. Runs on the window manager thread only.
//
//   auto config = choose_surface_config(gpu.adapter, surface, adapter_name, w, h);   // may fail
//   SurfaceRenderer renderer(gpu, surface, *config);       // owns the surface from here; may throw
//   auto drawn = renderer.draw(*slot, overlay, scale, now); // throws GpuFault: close this window
//
// Every GPU failure is thrown as `GpuFault`; the window's fault guard
// catches it and closes that window alone.

#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "video/gpu_types.hpp"

namespace kestrune::video::overlay {
class Overlay;
}

namespace kestrune::video::native_window {

struct FrameSlot;

// A GPU step failed; thrown so that the window's fault guard closes it.
class GpuFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the window's surface is configured; width and height are the drawing
// size in physical pixels, each at least 1.
struct SurfaceConfig {
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkColorSpaceKHR color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
  std::uint32_t max_frame_latency = 2;
  VkCompositeAlphaFlagBitsKHR alpha_mode = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
};

// The first listed format that is not sRGB (else the first), the first alpha
// mode, the size raised to at least 1. Fails when the surface lists no
// formats for the adapter.
[[nodiscard]] Result<SurfaceConfig> choose_surface_config(VkPhysicalDevice adapter, VkSurfaceKHR surface,
                                                          std::string_view adapter_name, std::uint32_t width,
                                                          std::uint32_t height);
[[nodiscard]] std::string format_name(VkFormat format);

// Where the picture goes in the window: aspect kept, centred, at least 1x1.
struct Viewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
};
[[nodiscard]] Viewport fit_picture(float texture_width, float texture_height, float surface_width,
                                   float surface_height);

// What one draw came to. `Outdated`: nothing drawn, the surface was
// configured again and the window wants another redraw at once; `Skipped`:
// nothing drawn (a warning was logged), the periodic redraw retries.
enum class DrawOutcome : std::uint8_t { Presented, Outdated, Skipped };

class SurfaceRenderer {
 public:
  // Takes ownership of `surface` (destroyed with the renderer) and configures
  // it. Throws GpuFault when the configuration fails.
  SurfaceRenderer(SharedGpu gpu, VkSurfaceKHR surface, SurfaceConfig config);
  ~SurfaceRenderer();
  SurfaceRenderer(const SurfaceRenderer&) = delete;
  SurfaceRenderer& operator=(const SurfaceRenderer&) = delete;

  // The configuration `configure` applies; the window's resize handling
  // changes its size.
  SurfaceConfig config;

  // Applies `config` again, holding the queue lock. Throws GpuFault.
  void configure();
  // Draws the slot's frame and, when given, the overlay (which fades, runs its
  // controls and sends its action here), then presents. The surface image is
  // acquired before the queue lock is taken; the slot is locked only to copy
  // its frame. Throws GpuFault.
  DrawOutcome draw(FrameSlot& slot, overlay::Overlay* overlay, float scale,
                   std::chrono::steady_clock::time_point now);

  [[nodiscard]] const SharedGpu& gpu() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::video::native_window
