/*
 * Builds and uses the Vulkan pipeline that draws one kind of picture. The constructor creates the
 * descriptor set layout, pipeline layout, sampler and pipeline; bind then writes a picture's image
 * views and the sampler into a descriptor set, and record puts the draw into a command buffer. The
 * binding numbers have to agree between the constructor, bind and the shaders. Failed creation
 * calls turn into GpuFault through check_vk.
 */
#include "video/frame_pipelines.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace kestrune::video::native_window {

namespace {

// Each include supplies the words of a SPIR-V array, so the shaders are built into the program and
// no file is read at run time.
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
  // Vulkan wants the size in bytes although pCode points to 32-bit words: 100 words give 400.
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

// Anything but VK_SUCCESS throws, including Vulkan's positive status codes such as VK_INCOMPLETE,
// so this suits calls where only full success counts.
void check_vk(VkResult result, const char* call) {
  if (result != VK_SUCCESS) throw GpuFault(fmt::format("{} failed: {}", call, result_name(result)));
}

FramePipeline::FramePipeline(std::shared_ptr<GpuDevice> device, PictureKind kind, VkRenderPass render_pass)
    : device_(std::move(device)), kind_(kind) {
  const VkDevice dev = device_->handle();
  try {
    // Images at 0 (and 1), the sampler after them; fragment stage only.
    const std::uint32_t images = image_count(kind);
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // The loop runs one step past the images to add the sampler: with two images, bindings 0 and 1
    // are images and binding 2 is the sampler.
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

    // Each module gets its guard before the next is created, so a failure on the fragment shader
    // still destroys the vertex module. A finished pipeline no longer needs either.
    const ModuleGuard vert{dev, shader_module(dev, kPictureVert)};
    const ModuleGuard frag{
        dev, shader_module(dev, kind == PictureKind::Nv12 ? std::span<const std::uint32_t>(kNv12Frag)
                                                          : std::span<const std::uint32_t>(kRgbaFrag))};
    const std::array stages{
        VkPipelineShaderStageCreateInfo{.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                        .stage = VK_SHADER_STAGE_VERTEX_BIT,
                                        .module = vert.module,
                                        .pName = "main"},
        VkPipelineShaderStageCreateInfo{.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                                        .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
                                        .module = frag.module,
                                        .pName = "main"},
    };
    // No vertex bindings or attributes are described, and record binds no vertex buffer, so the
    // vertex shader has to produce its positions without vertex input.
    auto vertex_input = vk_struct<VkPipelineVertexInputStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = vk_struct<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport =
        vk_struct<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // Only the counts are fixed here. The rectangles are dynamic state, so a change of window size
    // needs no new pipeline.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = vk_struct<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Without culling, the winding of the triangle does not matter.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    auto multisample = vk_struct<VkPipelineMultisampleStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState target{};
    // The picture replaces what the target holds, alpha included, and is not mixed with it.
    target.blendEnable = VK_FALSE;
    target.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                            VK_COLOR_COMPONENT_A_BIT;
    auto blend = vk_struct<VkPipelineColorBlendStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &target;
    // The pipeline carries no values for these two, so record has to set both before it draws.
    const std::array dynamic_states{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic =
        vk_struct<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = static_cast<std::uint32_t>(dynamic_states.size());
    dynamic.pDynamicStates = dynamic_states.data();

    // This structure only points at the local ones above; they must all stay in scope until the
    // creation call returns.
    auto info = vk_struct<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = layout_;
    // The pipeline may be used only in render passes compatible with this one, and in subpass 0.
    info.renderPass = render_pass;
    info.subpass = 0;
    check_vk(vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_),
             "vkCreateGraphicsPipelines");
  } catch (...) {
    // A constructor that throws does not get its destructor run, so what was created so far is
    // released here. destroy skips the handles that are null.
    destroy();
    throw;
  }
}

FramePipeline::~FramePipeline() { destroy(); }

// Resetting the handles makes a second call harmless. device_ shares ownership of the device,
// which must outlive these objects. Vulkan also requires that no pending command buffer still uses
// them, which the owner has to ensure beforehand.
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

// The set has to match set_layout_, and it must not be in use by a pending command buffer while it
// is written.
void FramePipeline::bind(VkDescriptorSet set, std::span<const VkImageView> views) const {
  const std::uint32_t images = image_count(kind_);
  // Checked before the loop, which reads views[b] for every image binding.
  if (views.size() != images) throw GpuFault("a picture's views do not match its pipeline");
  // Three slots hold two images and the sampler; a kind with more images would need larger arrays
  // here.
  std::array<VkDescriptorImageInfo, 3> infos{};
  std::array<VkWriteDescriptorSet, 3> writes{};
  for (std::uint32_t b = 0; b <= images; ++b) {
    const bool sampler = b == images;
    // Vulkan ignores the fields that a descriptor type does not use, so they are left null or
    // undefined. The images themselves must be in the shader-read layout when the draw executes.
    infos[b] = VkDescriptorImageInfo{
        .sampler = sampler ? sampler_ : VK_NULL_HANDLE,
        .imageView = sampler ? VK_NULL_HANDLE : views[b],
        .imageLayout = sampler ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    };
    // Each write points into infos, which therefore has to live until the update call below has
    // read it.
    writes[b] = VkWriteDescriptorSet{
        .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
        .dstSet = set,
        .dstBinding = b,
        .descriptorCount = 1,
        .descriptorType = sampler ? VK_DESCRIPTOR_TYPE_SAMPLER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        .pImageInfo = &infos[b],
    };
  }
  vkUpdateDescriptorSets(device_->handle(), images + 1, writes.data(), 0, nullptr);
}

// Has to be called inside a render pass, with a set that bind has already filled.
void FramePipeline::record(VkCommandBuffer cmd, VkDescriptorSet set, const Viewport& viewport,
                           VkExtent2D target) const {
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout_, 0, 1, &set, 0, nullptr);
  const VkViewport vp{viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  // The scissor spans the whole target, so the viewport alone places the picture, and a viewport
  // reaching past the target is cut at its edge.
  const VkRect2D scissor{{0, 0}, target};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  // Three vertices make a single triangle, in one instance; the shader can tell them apart by
  // their vertex index, 0 to 2.
  vkCmdDraw(cmd, 3, 1, 0, 0);
}

}  // namespace kestrune::video::native_window
