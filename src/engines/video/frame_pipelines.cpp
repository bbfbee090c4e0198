/*
 * Draws a video picture as one triangle through a pipeline made for its kind, sampling either two
 * NV12 planes or one RGBA image. The constructor builds the descriptor set layout, pipeline
 * layout, sampler and pipeline, and undoes them if a step throws. For a frame, bind writes the
 * image views and the sampler into a descriptor set, and record then draws with that set. The
 * constructor and bind must agree on the binding order: images first, sampler last.
 */
#include "video/frame_pipelines.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace kestrune::video::native_window {

namespace {

const std::uint32_t kPictureVert[] =
#include "picture.vert.inc"
    ;
const std::uint32_t kNv12Frag[] =
#include "nv12.frag.inc"
    ;
const std::uint32_t kRgbaFrag[] =
#include "rgba.frag.inc"
    ;

VkShaderModule shader_module(VkDevice device, std::span<const std::uint32_t> words) {
  auto info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes, not in words: 100 words give 400.
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  check_vk(vkCreateShaderModule(device, &info, nullptr, &module), "vkCreateShaderModule");
  return module;
}

// Destroys a shader module at the end of pipeline creation, also on a throw.
struct ModuleGuard {
  VkDevice device;
  VkShaderModule module;
  ~ModuleGuard() { vkDestroyShaderModule(device, module, nullptr); }
};

}  // namespace

void check_vk(VkResult result, const char* call) {
  // Positive status codes such as VK_INCOMPLETE throw too, so this suits only calls where anything
  // but VK_SUCCESS is a failure.
  if (result != VK_SUCCESS) throw GpuFault(fmt::format("{} failed: {}", call, result_name(result)));
}

FramePipeline::FramePipeline(std::shared_ptr<GpuDevice> device, PictureKind kind, VkRenderPass render_pass)
    : device_(std::move(device)), kind_(kind) {
  // The `device` parameter has been moved from by now, so the body must go through device_.
  const VkDevice dev = device_->handle();
  try {
    // Images at 0 (and 1), the sampler after them; fragment stage only.
    const std::uint32_t images = image_count(kind);
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // The loop runs one past the images to add the sampler: NV12 gets images at 0 and 1 and the
    // sampler at 2, RGBA an image at 0 and the sampler at 1.
    for (std::uint32_t b = 0; b <= images; ++b) {
      bindings.push_back(VkDescriptorSetLayoutBinding{
          .binding = b,
          .descriptorType = b < images ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLER,
          .descriptorCount = 1,
          .stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT,
          .pImmutableSamplers = nullptr,
      });
    }
    auto set_info =
        vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
    set_info.pBindings = bindings.data();
    check_vk(vkCreateDescriptorSetLayout(dev, &set_info, nullptr, &set_layout_),
             "vkCreateDescriptorSetLayout");

    auto layout_info = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &set_layout_;
    check_vk(vkCreatePipelineLayout(dev, &layout_info, nullptr, &layout_), "vkCreatePipelineLayout");

    // Clamped to the edge, linear within a level, nearest between levels.
    auto sampler_info = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    sampler_info.magFilter = VK_FILTER_LINEAR;
    sampler_info.minFilter = VK_FILTER_LINEAR;
    sampler_info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler_info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler_info.minLod = 0.0f;
    sampler_info.maxLod = 32.0f;
    sampler_info.maxAnisotropy = 1.0f;
    check_vk(vkCreateSampler(dev, &sampler_info, nullptr, &sampler_), "vkCreateSampler");

    // The modules are needed only while the pipeline is created. If making the fragment module
    // throws, this guard still destroys the vertex module.
    const ModuleGuard vert{dev, shader_module(dev, kPictureVert)};
    const ModuleGuard frag{
        dev, shader_module(dev, kind == PictureKind::Nv12 ? std::span<const std::uint32_t>(kNv12Frag)
                                                          : std::span<const std::uint32_t>(kRgbaFrag))};
    check_vk(create_fullscreen_pipeline(dev, vert.module, frag.module, layout_, render_pass, &pipeline_),
             "vkCreateGraphicsPipelines");
  } catch (...) {
    // A constructor that throws never reaches the destructor, so the handles made so far are
    // released here.
    destroy();
    throw;
  }
}

FramePipeline::~FramePipeline() { destroy(); }

// Releases in reverse order of creation and skips null handles, so it also works on a half-built
// object; the handles are nulled so that a repeated call does nothing. It does not wait for the
// GPU: no submitted commands may still be using the pipeline or the sampler.
void FramePipeline::destroy() noexcept {
  const VkDevice dev = device_->handle();
  if (pipeline_ != VK_NULL_HANDLE) vkDestroyPipeline(dev, pipeline_, nullptr);
  if (sampler_ != VK_NULL_HANDLE) vkDestroySampler(dev, sampler_, nullptr);
  if (layout_ != VK_NULL_HANDLE) vkDestroyPipelineLayout(dev, layout_, nullptr);
  if (set_layout_ != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(dev, set_layout_, nullptr);
  pipeline_ = VK_NULL_HANDLE;
  sampler_ = VK_NULL_HANDLE;
  layout_ = VK_NULL_HANDLE;
  set_layout_ = VK_NULL_HANDLE;
}

void FramePipeline::bind(VkDescriptorSet set, std::span<const VkImageView> views) const {
  const std::uint32_t images = image_count(kind_);
  // Checked before the loop below indexes `views` and the fixed arrays by image number.
  if (views.size() != images) throw GpuFault("a picture's views do not match its pipeline");
  // Three entries hold the largest case, two NV12 planes and the sampler. Each write points into
  // `infos`, so both arrays must stay in place until the update call, which reads them before it
  // returns.
  std::array<VkDescriptorImageInfo, 3> infos{};
  std::array<VkWriteDescriptorSet, 3> writes{};
  for (std::uint32_t b = 0; b <= images; ++b) {
    const bool sampler = b == images;
    infos[b] = VkDescriptorImageInfo{
        .sampler = sampler ? sampler_ : VK_NULL_HANDLE,
        .imageView = sampler ? VK_NULL_HANDLE : views[b],
        .imageLayout = sampler ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    };
    writes[b] = VkWriteDescriptorSet{
        .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
        .dstSet = set,
        .dstBinding = b,
        .descriptorCount = 1,
        .descriptorType = sampler ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        .pImageInfo = &infos[b],
    };
  }
  // Must come before the set is bound in a command buffer, and not while submitted work still
  // reads the set.
  vkUpdateDescriptorSets(device_->handle(), images + 1, writes.data(), 0, nullptr);
}

void FramePipeline::record(VkCommandBuffer cmd, VkDescriptorSet set, const Viewport& viewport,
                           VkExtent2D target) const {
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set, 0, nullptr);
  // The viewport places and scales the picture inside the target, while the scissor below leaves
  // the whole target open.
  const VkViewport vp{viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  const VkRect2D scissor{{0, 0}, target};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  vkCmdDraw(cmd, 3, 1, 0, 0);
}

}  // namespace kestrune::video::native_window
