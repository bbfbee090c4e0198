// The surface configuration a window's swap chain is made from, the names
// of formats and results, and where the picture goes in the window.

#include <fmt/format.h>
#include <vulkan/vulkan.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "video/surface_renderer.hpp"

namespace kestrune::video::native_window {

// Turns what a surface reports into the settings of its swap chain, and each frame's acquire
// result and picture size into a next step and a place to draw. choose_surface_config does the
// driver queries and passes the answers to pick_surface_config, which decides from its arguments
// alone. Both hand failures back as a Result with a readable message. Nothing here keeps state
// between calls.
std::string format_name(VkFormat format) { return vk::to_string(vk::Format(format)); }

// Relies on the spelling vk::to_string gives: B8G8R8A8Srgb matches, B8G8R8A8Unorm does not. The
// search is case-sensitive.
bool is_srgb(VkFormat format) { return format_name(format).find("Srgb") != std::string::npos; }

std::string result_name(VkResult result) { return vk::to_string(vk::Result(result)); }

Result<SurfaceConfig> pick_surface_config(std::span<const VkSurfaceFormatKHR> formats,
                                          VkCompositeAlphaFlagsKHR alpha_modes, std::string_view adapter_name,
                                          std::uint32_t width, std::uint32_t height) {
  if (formats.empty()) {
    return fail(fmt::format(
        "adapter {} cannot present to this window's surface (no supported surface formats)", adapter_name));
  }
  // Drivers list the sRGB formats first; the shaders write display values.
  const auto plain = std::ranges::find_if(formats, [](const auto& f) { return !is_srgb(f.format); });
  // If every format is sRGB the first is taken, which the empty check above makes valid. Format
  // and colour space come from one entry because Vulkan supports them only as listed pairs.
  const VkSurfaceFormatKHR chosen = plain != formats.end() ? *plain : formats.front();
  SurfaceConfig config;
  config.format = chosen.format;
  config.color_space = chosen.colorSpace;
  // A swap chain extent may not be zero, so a size of 0 becomes 1.
  config.width = std::max<std::uint32_t>(width, 1);
  config.height = std::max<std::uint32_t>(height, 1);
  // Takes the lowest set bit: 0b1010 has one trailing zero, giving 1 << 1, premultiplied. Opaque
  // is bit 0, so it wins whenever offered. Zero needs its own case, since the shift would be by
  // 32.
  config.alpha_mode = alpha_modes == 0
                          ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                          : static_cast<VkCompositeAlphaFlagBitsKHR>(1u << std::countr_zero(alpha_modes));
  return config;
}

Result<SurfaceConfig> choose_surface_config(VkPhysicalDevice adapter, VkSurfaceKHR surface,
                                            std::string_view adapter_name, std::uint32_t width,
                                            std::uint32_t height) {
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(adapter, surface, &caps); r != VK_SUCCESS) {
    return fail(fmt::format("vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: {}", result_name(r)));
  }
  std::uint32_t count = 0;
  std::vector<VkSurfaceFormatKHR> formats;
  VkResult r = VK_INCOMPLETE;
  // The list can grow between the count call and the fill call; the fill then returns
  // VK_INCOMPLETE and both run again.
  while (r == VK_INCOMPLETE) {
    if (r = vkGetPhysicalDeviceSurfaceFormatsKHR(adapter, surface, &count, nullptr); r != VK_SUCCESS) break;
    formats.resize(count);
    r = vkGetPhysicalDeviceSurfaceFormatsKHR(adapter, surface, &count, formats.data());
    // Drops unwritten entries if the second call returned fewer.
    formats.resize(count);
  }
  if (r != VK_SUCCESS) {
    return fail(fmt::format("vkGetPhysicalDeviceSurfaceFormatsKHR failed: {}", result_name(r)));
  }
  return pick_surface_config(formats, caps.supportedCompositeAlpha, adapter_name, width, height);
}

Viewport fit_picture(float texture_width, float texture_height, float surface_width, float surface_height) {
  // The tighter side sets the scale: 1920x1080 in 960x600 gives min(0.5, 0.556), so 960x540 at x
  // 0, y 30. Raising the texture size to 1 avoids dividing by zero.
  const float scale = std::min(surface_width / std::max(texture_width, 1.0f),
                               surface_height / std::max(texture_height, 1.0f));
  // std::round takes halves away from zero.
  const float w = std::round(std::min(texture_width * scale, surface_width));
  const float h = std::round(std::min(texture_height * scale, surface_height));
  // With an odd remainder, floor puts the extra bar pixel at the right or bottom.
  return Viewport{
      .x = std::floor((surface_width - w) * 0.5f),
      .y = std::floor((surface_height - h) * 0.5f),
      .width = std::max(w, 1.0f),
      .height = std::max(h, 1.0f),
  };
}

AcquireOutcome acquire_outcome(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return AcquireOutcome::Success;
    // An image was still acquired, so draw presents it before making a new swap chain.
    case VK_SUBOPTIMAL_KHR:
      return AcquireOutcome::Suboptimal;
    case VK_ERROR_OUT_OF_DATE_KHR:
      return AcquireOutcome::Outdated;
    case VK_TIMEOUT:
    case VK_NOT_READY:
      return AcquireOutcome::Timeout;
    case VK_ERROR_SURFACE_LOST_KHR:
      return AcquireOutcome::Lost;
    case VK_ERROR_VALIDATION_FAILED_EXT:
      return AcquireOutcome::ValidationFailure;
    // Whatever else arrives, such as a lost device, makes draw throw.
    default:
      return AcquireOutcome::Fault;
  }
}

std::string_view outcome_name(AcquireOutcome outcome) {
  switch (outcome) {
    case AcquireOutcome::Success:
      return "success";
    case AcquireOutcome::Suboptimal:
      return "suboptimal";
    case AcquireOutcome::Outdated:
      return "outdated";
    case AcquireOutcome::Timeout:
      return "timeout";
    case AcquireOutcome::Occluded:
      return "occluded";
    case AcquireOutcome::Lost:
      return "lost";
    case AcquireOutcome::ValidationFailure:
      return "validation failure";
    case AcquireOutcome::Fault:
      return "fault";
  }
  return "fault";
}

}  // namespace kestrune::video::native_window
