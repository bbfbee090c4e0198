// Stand-ins for the overlay's run-time calls the renderer makes, until the
// overlay's own definitions are linked in: they are weak, so the real ones
// replace them, and a window without an overlay never calls them.

#include "video/overlay_runtime.hpp"

namespace kestrune::video::overlay {

[[gnu::weak]] bool Overlay::run(float, float, float, Clock::time_point) { return false; }
[[gnu::weak]] void Overlay::prepare(VkCommandBuffer, const OverlayGpu&) {}
[[gnu::weak]] void Overlay::draw(VkCommandBuffer) {}

}  // namespace kestrune::video::overlay
