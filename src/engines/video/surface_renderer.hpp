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
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "video/gpu_fault.hpp"
#include "video/gpu_types.hpp"
#include "video/overlay_runtime.hpp"

namespace kestrune::video::native_window {

struct FrameSlot;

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
  bool operator==(const SurfaceConfig&) const = default;
};

// The first listed format that is not sRGB (else the first), the first alpha
// mode, the size raised to at least 1. Fails when the surface lists no
// formats for the adapter.
[[nodiscard]] Result<SurfaceConfig> choose_surface_config(VkPhysicalDevice adapter, VkSurfaceKHR surface,
                                                          std::string_view adapter_name, std::uint32_t width,
                                                          std::uint32_t height);
// The same choice over what the surface offers: `formats` in the driver's
// order, `alpha_modes` the supported composite alpha bits ("first" is the
// lowest bit; none offered falls back to opaque, Vulkan's automatic choice).
[[nodiscard]] Result<SurfaceConfig> pick_surface_config(std::span<const VkSurfaceFormatKHR> formats,
                                                        VkCompositeAlphaFlagsKHR alpha_modes,
                                                        std::string_view adapter_name, std::uint32_t width,
                                                        std::uint32_t height);
// "B8G8R8A8Unorm", "R8G8B8A8Srgb", ...
[[nodiscard]] std::string format_name(VkFormat format);
[[nodiscard]] bool is_srgb(VkFormat format);

// Where the picture goes in the window: aspect kept, centred, at least 1x1.
struct Viewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
  bool operator==(const Viewport&) const = default;
};
[[nodiscard]] Viewport fit_picture(float texture_width, float texture_height, float surface_width,
                                   float surface_height);

// What asking the swap chain for its next image came to. Vulkan has no code
// for an occluded window (X11 windows keep presenting), so `Occluded` is
// never produced here; it stays for the window's own use.
enum class AcquireOutcome : std::uint8_t {
  Success,
  Suboptimal,
  Outdated,
  Timeout,
  Occluded,
  Lost,
  ValidationFailure,
  Fault,  // any other error: thrown as GpuFault
};
// VK_SUCCESS, VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR, VK_TIMEOUT and
// VK_NOT_READY, VK_ERROR_SURFACE_LOST_KHR, VK_ERROR_VALIDATION_FAILED_EXT.
[[nodiscard]] AcquireOutcome acquire_outcome(VkResult result);
// "timeout", "lost", ... as the warning names it.
[[nodiscard]] std::string_view outcome_name(AcquireOutcome outcome);
// "ErrorOutOfDateKHR", "Timeout", ...
[[nodiscard]] std::string result_name(VkResult result);

// What one draw came to. `Outdated`: nothing drawn, the surface was
// configured again and the window wants another redraw at once; `Skipped`:
// nothing drawn (a warning was logged), the periodic redraw retries.
enum class DrawOutcome : std::uint8_t { Presented, Outdated, Skipped };

class SurfaceRenderer {
 public:
  // Takes ownership of `surface` (destroyed with the renderer, also when the
  // constructor throws) and configures it. Throws GpuFault when the
  // configuration fails.
  SurfaceRenderer(SharedGpu gpu, VkSurfaceKHR surface, SurfaceConfig config);
  // Waits (taking the queue lock: never destroy it while holding that lock)
  // until the queue is idle, so an overlay it drew may be destroyed after it.
  ~SurfaceRenderer();
  SurfaceRenderer(const SurfaceRenderer&) = delete;
  SurfaceRenderer& operator=(const SurfaceRenderer&) = delete;

  // The configuration `configure` applies; the window's resize handling
  // changes its size. The format is the one the renderer was made with.
  SurfaceConfig config;

  // Applies `config` again, holding the queue lock. Throws GpuFault.
  void configure();
  // Draws the slot's frame and, when given, the overlay (which fades, runs its
  // controls and sends its action here), then presents. The surface image is
  // acquired before the queue lock is taken; the slot is locked only to copy
  // its frame. A frame's textures are kept until the GPU has finished that
  // frame, and the overlay is told then (`frame_done`). A texture of another device, or one that cannot be
  // sampled, is refused. Throws GpuFault.
  DrawOutcome draw(FrameSlot& slot, overlay::Overlay* overlay, float scale,
                   std::chrono::steady_clock::time_point now);

  // Stands in for the driver's answer to acquisition (tests: software
  // drivers never report an outdated or lost surface). The hook is given the
  // real acquisition, calls it or not, and returns the result to act on; it
  // must not report an error after acquiring an image.
  using AcquireHook = std::function<VkResult(const std::function<VkResult()>& acquire)>;
  void set_acquire_hook(AcquireHook hook);

  [[nodiscard]] const SharedGpu& gpu() const noexcept;
  // What the overlay's renderer draws with: the device, the "video overlay"
  // pass on the surface format (loads the picture) and the image count.
  [[nodiscard]] overlay::OverlayGpu overlay_gpu() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::video::native_window
