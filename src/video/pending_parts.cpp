// Placeholders for the frame renderer and the overlay until their own
// definitions are linked in: weak, so the real ones replace them.
#include "video/overlay_runtime.hpp"
#include "video/surface_renderer.hpp"

namespace kestrune::video::native_window {

// The header only declares Impl, and unique_ptr needs it complete wherever the constructor or
// destructor below may delete it.
struct SurfaceRenderer::Impl {};

[[gnu::weak]] Result<SurfaceConfig> choose_surface_config(VkPhysicalDevice, VkSurfaceKHR, std::string_view,
                                                          std::uint32_t width, std::uint32_t height) {
  // Fields not named here keep their defaults from SurfaceConfig, such as FIFO presentation and a
  // latency of 2 frames.
  return SurfaceConfig{.format = VK_FORMAT_B8G8R8A8_UNORM, .width = width, .height = height};
}
[[gnu::weak]] std::string format_name(VkFormat) { return "B8G8R8A8Unorm"; }
[[gnu::weak]] SurfaceRenderer::SurfaceRenderer(SharedGpu gpu, VkSurfaceKHR surface, SurfaceConfig c)
    : config(c) {
  // The renderer owns the surface from here, so it is destroyed at once. This must come before the
  // move below, which gives gpu's contents away.
  vkDestroySurfaceKHR(gpu.instance->handle(), surface, nullptr);
  // Static, so the latest GPU handles outlive the renderer until another construction replaces
  // them or the program ends.
  static SharedGpu kept;
  kept = std::move(gpu);
}
[[gnu::weak]] SurfaceRenderer::~SurfaceRenderer() = default;
[[gnu::weak]] void SurfaceRenderer::configure() {}
[[gnu::weak]] DrawOutcome SurfaceRenderer::draw(FrameSlot&, overlay::Overlay*, float,
                                                std::chrono::steady_clock::time_point) {
  return DrawOutcome::Presented;
}
[[gnu::weak]] const SharedGpu& SurfaceRenderer::gpu() const noexcept {
  // Static, so the returned reference stays valid after the call.
  static SharedGpu none;
  return none;
}

}  // namespace kestrune::video::native_window

namespace kestrune::video::overlay {

struct Overlay::Impl {};
[[gnu::weak]] Overlay::Overlay(OverlayConfig, float, std::uint32_t, Clock::time_point) {}
[[gnu::weak]] Overlay::~Overlay() = default;
[[gnu::weak]] bool Overlay::take_input(const native_window::WindowInput&, Clock::time_point) { return false; }
[[gnu::weak]] bool Overlay::wants_repaint(Clock::time_point) const { return false; }

}  // namespace kestrune::video::overlay
