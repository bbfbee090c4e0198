#pragma once
// The two ways a window draws a picture: an NV12 frame (luma and chroma
// images converted by limited-range BT.709) and an RGBA frame. Each is one
// pipeline with its descriptor set layout and linear sampler, made on the
// window's device the first time a frame of that kind is drawn and kept for
// the window's life. Throws GpuFault.
//
//   FramePipeline nv12(device, PictureKind::Nv12, video_pass);
//   nv12.bind(set, {luma.view(), chroma.view()});      // this frame's images
//   nv12.record(cmd, set, fit_picture(...));           // inside the video pass

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <span>

#include "video/gpu_types.hpp"
#include "video/surface_renderer.hpp"
#include "video/vk_pipeline.hpp"

namespace kestrune::video::native_window {

enum class PictureKind : std::uint8_t { Nv12, Rgba };

// How many sampled images a kind binds (NV12: luma and chroma; RGBA: one).
[[nodiscard]] constexpr std::uint32_t image_count(PictureKind kind) {
  return kind == PictureKind::Nv12 ? 2 : 1;
}

using video::vk_struct;

// Throws GpuFault naming `call` when `result` is not VK_SUCCESS.
void check_vk(VkResult result, const char* call);

class FramePipeline {
 public:
  // `render_pass` is the pass the picture is drawn in (one colour attachment
  // of the surface format); the pipeline works with every compatible pass.
  FramePipeline(std::shared_ptr<GpuDevice> device, PictureKind kind, VkRenderPass render_pass);
  ~FramePipeline();
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  [[nodiscard]] PictureKind kind() const noexcept { return kind_; }
  [[nodiscard]] VkDescriptorSetLayout set_layout() const noexcept { return set_layout_; }

  // Writes the frame's image views (in binding order) and the sampler into
  // `set`, allocated with set_layout(). The images are in
  // SHADER_READ_ONLY_OPTIMAL when the commands run.
  void bind(VkDescriptorSet set, std::span<const VkImageView> views) const;
  // Binds the pipeline and the set, sets the viewport (and a scissor of the
  // whole `target`), draws the triangle.
  void record(VkCommandBuffer cmd, VkDescriptorSet set, const Viewport& viewport, VkExtent2D target) const;

 private:
  std::shared_ptr<GpuDevice> device_;
  PictureKind kind_;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  void destroy() noexcept;
};

}  // namespace kestrune::video::native_window
