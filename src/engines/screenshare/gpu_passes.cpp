// Full-viewport render passes: the scaler's and the NV12 converter's.

#include <array>

#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

namespace {

// Draws one source texture into one colour target with a fragment shader chosen by the caller. A
// pass holds what stays the same between draws: sampler, render pass, layouts and pipeline. A
// binding ties one source view to that pass, and recording adds a draw to a command buffer with a
// framebuffer made for that draw alone. The pass has to exist before a binding can be made, and
// both must stay alive until the GPU has finished the commands that use them.
const std::uint32_t kFullscreenVert[] =
#include "fullscreen.vert.inc"
    ;

Result<VkShaderModule> shader_module(VkDevice device, std::span<const std::uint32_t> words) {
  auto info = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes although the code is passed as 32-bit words: 300 words give
  // 1200.
  info.codeSize = words.size_bytes();
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  VK_TRY(vkCreateShaderModule(device, &info, nullptr, &module));
  // The caller owns the module and has to destroy it.
  return module;
}

}  // namespace

// The null checks matter because create_fullscreen_pass can fail halfway; the part-filled pass is
// then destroyed here with only some handles set.
FullscreenPass::~FullscreenPass() {
  if (!device) return;
  VkDevice dev = device->handle();
  if (pipeline) vkDestroyPipeline(dev, pipeline, nullptr);
  if (pipeline_layout) vkDestroyPipelineLayout(dev, pipeline_layout, nullptr);
  if (set_layout) vkDestroyDescriptorSetLayout(dev, set_layout, nullptr);
  if (render_pass) vkDestroyRenderPass(dev, render_pass, nullptr);
  if (sampler) vkDestroySampler(dev, sampler, nullptr);
}

Result<std::unique_ptr<FullscreenPass>> create_fullscreen_pass(std::shared_ptr<GpuDevice> device,
                                                               std::span<const std::uint32_t> fragment,
                                                               VkFormat target_format, VkFilter filter) {
  auto pass = std::make_unique<FullscreenPass>();
  // Taken before `device` is moved into the pass, after which the parameter is empty. The pass
  // gets its device ahead of the first Vulkan call, as its destructor frees nothing without one.
  VkDevice dev = device->handle();
  pass->device = std::move(device);
  pass->target_format = target_format;

  auto sampler = vk_struct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  sampler.magFilter = filter;
  sampler.minFilter = filter;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Filtering at the border repeats the edge texel instead of mixing in colour from the opposite
  // side.
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.maxLod = 0.0f;
  VK_TRY(vkCreateSampler(dev, &sampler, nullptr, &pass->sampler));

  VkAttachmentDescription colour{};
  colour.format = target_format;
  colour.samples = VK_SAMPLE_COUNT_1_BIT;
  // The clear paints the parts of the target that the viewport leaves uncovered.
  colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // An undefined start lets the driver drop the old contents, which is fine because everything is
  // cleared, and it spares the caller a barrier before the pass.
  colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The target leaves the pass ready to be sampled, so it can serve as the source of a further
  // pass. record_pass relies on this value when it updates the tracked layout.
  colour.finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  auto rp = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  rp.attachmentCount = 1;
  rp.pAttachments = &colour;
  rp.subpassCount = 1;
  rp.pSubpasses = &subpass;
  VK_TRY(vkCreateRenderPass(dev, &rp, nullptr, &pass->render_pass));

  // Image and sampler are separate descriptors, so the fragment shader must declare a texture at
  // binding 0 and a sampler at binding 1.
  std::array<VkDescriptorSetLayoutBinding, 2> bindings{};
  bindings[0] = {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  bindings[1] = {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  auto set = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set.bindingCount = static_cast<std::uint32_t>(bindings.size());
  set.pBindings = bindings.data();
  VK_TRY(vkCreateDescriptorSetLayout(dev, &set, nullptr, &pass->set_layout));
  auto layout = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &pass->set_layout;
  VK_TRY(vkCreatePipelineLayout(dev, &layout, nullptr, &pass->pipeline_layout));

  auto vert = KESTRUNE_TRY(shader_module(dev, kFullscreenVert));
  // Shader modules are needed only while the pipeline is being created. The guards destroy them on
  // success and on failure alike, including when the second module cannot be made.
  Defer drop_vert([&] { vkDestroyShaderModule(dev, vert, nullptr); });
  auto frag = KESTRUNE_TRY(shader_module(dev, fragment));
  Defer drop_frag([&] { vkDestroyShaderModule(dev, frag, nullptr); });
  VK_TRY(video::create_fullscreen_pipeline(dev, vert, frag, pass->pipeline_layout, pass->render_pass,
                                           &pass->pipeline));
  return pass;
}

// Destroying the pool also frees the set allocated from it, so the set needs no call of its own.
SourceBinding::~SourceBinding() {
  if (device && pool) vkDestroyDescriptorPool(device->handle(), pool, nullptr);
}

// The view is stored in the set as a bare handle and is not kept alive by the binding; the caller
// has to keep it valid for as long as the set is in use.
Result<std::unique_ptr<SourceBinding>> bind_source(const FullscreenPass& pass, VkImageView view) {
  auto binding = std::make_unique<SourceBinding>();
  VkDevice dev = pass.device->handle();
  binding->device = pass.device;
  // Exactly one descriptor of each kind, matching the pass's set layout, for the single set this
  // pool can give out.
  std::array<VkDescriptorPoolSize, 2> sizes{
      {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}, {VK_DESCRIPTOR_TYPE_SAMPLER, 1}}};
  auto pool = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
  pool.maxSets = 1;
  pool.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool.pPoolSizes = sizes.data();
  VK_TRY(vkCreateDescriptorPool(dev, &pool, nullptr, &binding->pool));
  auto alloc = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
  alloc.descriptorPool = binding->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &pass.set_layout;
  VK_TRY(vkAllocateDescriptorSets(dev, &alloc, &binding->set));
  // This is a promise about the moment of the draw: the source has to be in the shader-read layout
  // by then, since record_pass adds no barrier for it.
  VkDescriptorImageInfo image{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  // The sampler belongs to the pass, which must therefore outlive the use of this binding. View
  // and layout are ignored for a pure sampler.
  VkDescriptorImageInfo sampler{pass.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
  std::array<VkWriteDescriptorSet, 2> writes{};
  writes[0] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, binding->set, 0,      0, 1,
               VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,       &image,  nullptr,      nullptr};
  writes[1] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
               nullptr,
               binding->set,
               1,
               0,
               1,
               VK_DESCRIPTOR_TYPE_SAMPLER,
               &sampler,
               nullptr,
               nullptr};
  vkUpdateDescriptorSets(dev, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  return binding;
}

Result<void> record_pass(Recorder& rec, const FullscreenPass& pass, VkDescriptorSet source,
                         GpuTexture& target, const Viewport& viewport) {
  VkDevice dev = pass.device->handle();
  VkImageView view = target.view();
  auto fb = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
  // The target's format has to equal the one the pass was created with; no comparison is made
  // here.
  fb.renderPass = pass.render_pass;
  fb.attachmentCount = 1;
  fb.pAttachments = &view;
  fb.width = target.width();
  fb.height = target.height();
  fb.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VK_TRY(vkCreateFramebuffer(dev, &fb, nullptr, &framebuffer));
  // The GPU uses the framebuffer after this function has returned, so its destruction is left to
  // the recorder. Registering it right after creation covers every later path, and the captured
  // pointer keeps the device alive until then.
  rec.on_done(
      [device = pass.device, framebuffer] { vkDestroyFramebuffer(device->handle(), framebuffer, nullptr); });

  VkClearValue black{};
  black.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  auto begin = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  begin.renderPass = pass.render_pass;
  begin.framebuffer = framebuffer;
  // The area is the whole target, not the viewport, so the clear reaches the borders. A 1280x960
  // target with a viewport 720 high at y 120 keeps 120 black rows above and below the picture.
  begin.renderArea = {{0, 0}, {target.width(), target.height()}};
  begin.clearValueCount = 1;
  begin.pClearValues = &black;
  VkCommandBuffer cmd = rec.commands();
  vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.pipeline_layout, 0, 1, &source, 0,
                          nullptr);
  // Viewport and scissor are set while recording, so one pipeline serves targets of different
  // sizes.
  VkViewport vp{viewport.x, viewport.y, viewport.width, viewport.height, 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  VkRect2D scissor{{0, 0}, {target.width(), target.height()}};
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  // No vertex buffer is bound; the vertex shader has to work out its three positions by itself.
  vkCmdDraw(cmd, 3, 1, 0, 0);
  vkCmdEndRenderPass(cmd);
  // The render pass changes the layout itself, without a barrier from the recorder, so the tracked
  // value is set by hand. Left stale, it would make the next transition start from the wrong
  // layout.
  target.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  return {};
}

}  // namespace kestrune::screenshare::gpu
