#pragma once
// Small Vulkan pieces that the video windows and the screen share's GPU
// passes both use: zeroed structures and the pipeline that draws one
// full-screen triangle (no vertex buffers, no blending, dynamic viewport and
// scissor) into a single-sample colour target.

#include <vulkan/vulkan.h>

namespace kestrune::video {

// A zeroed Vulkan structure of type `type`.
template <class T>
[[nodiscard]] constexpr T vk_struct(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// Creates the full-screen triangle pipeline of `vertex` and `fragment`
// (entry points "main") for subpass 0 of `render_pass`.
[[nodiscard]] VkResult create_fullscreen_pipeline(VkDevice device, VkShaderModule vertex,
                                                  VkShaderModule fragment, VkPipelineLayout layout,
                                                  VkRenderPass render_pass, VkPipeline* pipeline);

}  // namespace kestrune::video
