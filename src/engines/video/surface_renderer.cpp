// One window's swap chain and its frames: acquisition outside the queue
// lock, the video pass, the overlay pass, submission and presentation, two
// frames in flight, each keeping its textures until its fence has signalled.

#include "video/surface_renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "video/frame_pipelines.hpp"
#include "video/native_window.hpp"

namespace kestrune::video::native_window {

namespace {

const base::log::Logger& render_log() {
  static const base::log::Logger logger("native_window");
  return logger;
}

// A swap chain that has no image free for this long is reported as a
// timeout (the periodic redraw tries again) rather than stalling every other
// window of the manager thread.
constexpr std::uint64_t kAcquireTimeoutNs = 1'000'000'000;

// One of the frames in flight: its commands, the semaphore its image is
// acquired with, its bind group's pool and the textures it draws, held until
// `done` has signalled.
struct FrameInFlight {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence done = VK_NULL_HANDLE;
  VkSemaphore acquired = VK_NULL_HANDLE;
  VkDescriptorPool descriptors = VK_NULL_HANDLE;
  bool in_flight = false;
  std::vector<std::shared_ptr<GpuTexture>> kept;
  // The overlay that prepared its bar in this frame, told when it is done.
  overlay::Overlay* overlay_prepared = nullptr;
};

// One image of the swap chain, with what drawing into it and presenting it
// need.
struct SwapImage {
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkSemaphore rendered = VK_NULL_HANDLE;
};

VkRenderPass create_surface_pass(VkDevice device, VkFormat format, bool load) {
  VkAttachmentDescription target{};
  target.format = format;
  target.samples = VK_SAMPLE_COUNT_1_BIT;
  target.loadOp = load ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_CLEAR;
  target.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  target.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  target.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The video pass leaves the image ready to present; the overlay pass,
  // when there is one, takes it from there and leaves it the same way.
  target.initialLayout = load ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_UNDEFINED;
  target.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour;
  VkSubpassDependency before{};
  before.srcSubpass = VK_SUBPASS_EXTERNAL;
  before.dstSubpass = 0;
  before.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  // The same dependency for both passes, so that they stay compatible and
  // share the framebuffers.
  before.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  before.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  before.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  auto info = vk_struct<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  info.attachmentCount = 1;
  info.pAttachments = &target;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &before;
  VkRenderPass pass = VK_NULL_HANDLE;
  check_vk(vkCreateRenderPass(device, &info, nullptr, &pass), "vkCreateRenderPass");
  return pass;
}

// Makes the producer's writes visible to the fragment shader and moves the
// image to the layout it is sampled in.
void make_readable(VkCommandBuffer commands, GpuTexture& texture) {
  auto barrier = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  barrier.oldLayout = texture.layout;
  barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image();
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                       0, nullptr, 0, nullptr, 1, &barrier);
  texture.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

// The layouts recorded for a frame's textures stand only once its commands
// are submitted: a frame abandoned before that gives the textures back to
// their producer in the layout they really are in.
class LayoutRollback {
 public:
  void note(GpuTexture& texture) { before_.emplace_back(&texture, texture.layout); }
  void commit() noexcept { before_.clear(); }
  ~LayoutRollback() {
    for (auto& [texture, layout] : before_) texture->layout = layout;
  }

 private:
  std::vector<std::pair<GpuTexture*, VkImageLayout>> before_;
};

// A frame's picture: its kind, its textures and its size; no textures means
// there is nothing to draw but the clear colour.
struct FramePicture {
  PictureKind kind = PictureKind::Rgba;
  std::vector<std::shared_ptr<GpuTexture>> textures;
  float width = 0.0f;
  float height = 0.0f;
  VkClearColorValue clear{{0.0f, 0.0f, 0.0f, 1.0f}};
};

FramePicture picture_of(const FrameSource& frame) {
  FramePicture picture;
  std::visit(
      [&](const auto& source) {
        using T = std::decay_t<decltype(source)>;
        if constexpr (std::is_same_v<T, frame_source::Empty>) {
          picture.clear = {{static_cast<float>(source.red), static_cast<float>(source.green),
                            static_cast<float>(source.blue), 1.0f}};
        } else if constexpr (std::is_same_v<T, frame_source::Nv12>) {
          // A frame without both planes shows black instead of reading through a null texture.
          if (!source.texture.luma || !source.texture.chroma) return;
          picture.kind = PictureKind::Nv12;
          picture.textures = {source.texture.luma, source.texture.chroma};
          picture.width = static_cast<float>(source.texture.luma->width());
          picture.height = static_cast<float>(source.texture.luma->height());
        } else {
          if (!source.texture) return;
          picture.kind = PictureKind::Rgba;
          picture.textures = {source.texture};
          picture.width = static_cast<float>(source.texture->width());
          picture.height = static_cast<float>(source.texture->height());
        }
      },
      frame);
  return picture;
}

}  // namespace

struct SurfaceRenderer::Impl {
  SharedGpu gpu;
  VkDevice device = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkRenderPass video_pass = VK_NULL_HANDLE;
  VkRenderPass overlay_pass = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkExtent2D extent{0, 0};
  std::vector<SwapImage> images;
  std::vector<FrameInFlight> frames;
  std::size_t next_frame = 0;
  std::optional<FramePipeline> nv12;
  std::optional<FramePipeline> rgba;
  AcquireHook acquire_hook;

  Impl(SharedGpu shared, VkSurfaceKHR owned) : gpu(std::move(shared)), surface(owned) {
    if (gpu.device) device = gpu.device->handle();
  }
  ~Impl();

  void create_frames(std::uint32_t count);
  // Makes the swap chain for `config`, replacing the previous one. With
  // frames in flight the caller holds the queue lock.
  void create_swapchain(const SurfaceConfig& config);
  void destroy_images() noexcept;
  // Waits until the GPU has finished every frame and presentation of this
  // window's queue; the caller holds the queue lock.
  void wait_idle();
  // A frame the GPU has finished: its textures go, its overlay is told.
  static void done(FrameInFlight& frame);
  void finish(FrameInFlight& frame);
  FramePipeline& pipeline(PictureKind kind);
};

SurfaceRenderer::Impl::~Impl() {
  if (device != VK_NULL_HANDLE) {
    if (gpu.queue_lock && gpu.queue != VK_NULL_HANDLE) {
      std::lock_guard lock(*gpu.queue_lock);
      vkQueueWaitIdle(gpu.queue);
    }
    for (auto& f : frames) {
      // The overlay is not told: it may already be gone, and it frees its
      // own objects once the device is idle.
      if (f.in_flight) vkWaitForFences(device, 1, &f.done, VK_TRUE, UINT64_MAX);
      f.kept.clear();
      if (f.descriptors != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, f.descriptors, nullptr);
      if (f.acquired != VK_NULL_HANDLE) vkDestroySemaphore(device, f.acquired, nullptr);
      if (f.done != VK_NULL_HANDLE) vkDestroyFence(device, f.done, nullptr);
      if (f.pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, f.pool, nullptr);
    }
    destroy_images();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    nv12.reset();
    rgba.reset();
    if (overlay_pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, overlay_pass, nullptr);
    if (video_pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, video_pass, nullptr);
  }
  if (surface != VK_NULL_HANDLE && gpu.instance)
    vkDestroySurfaceKHR(gpu.instance->handle(), surface, nullptr);
}

void SurfaceRenderer::Impl::create_frames(std::uint32_t count) {
  frames.resize(count);
  for (auto& f : frames) {
    auto pool_info = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = gpu.device->graphics().family;
    check_vk(vkCreateCommandPool(device, &pool_info, nullptr, &f.pool), "vkCreateCommandPool");
    auto alloc = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = f.pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    check_vk(vkAllocateCommandBuffers(device, &alloc, &f.commands), "vkAllocateCommandBuffers");
    auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check_vk(vkCreateFence(device, &fence_info, nullptr, &f.done), "vkCreateFence");
    auto semaphore_info = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    check_vk(vkCreateSemaphore(device, &semaphore_info, nullptr, &f.acquired), "vkCreateSemaphore");
    // One bind group a frame: at most two images and a sampler.
    const std::array sizes{VkDescriptorPoolSize{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2},
                           VkDescriptorPoolSize{VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    auto descriptor_info =
        vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    descriptor_info.maxSets = 1;
    descriptor_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    descriptor_info.pPoolSizes = sizes.data();
    check_vk(vkCreateDescriptorPool(device, &descriptor_info, nullptr, &f.descriptors),
             "vkCreateDescriptorPool");
  }
}

void SurfaceRenderer::Impl::destroy_images() noexcept {
  for (auto& image : images) {
    if (image.framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, image.framebuffer, nullptr);
    if (image.view != VK_NULL_HANDLE) vkDestroyImageView(device, image.view, nullptr);
    if (image.rendered != VK_NULL_HANDLE) vkDestroySemaphore(device, image.rendered, nullptr);
  }
  images.clear();
}

void SurfaceRenderer::Impl::done(FrameInFlight& frame) {
  frame.in_flight = false;
  // The GPU is done with them: the producer may free or reuse them now.
  frame.kept.clear();
  if (auto* bar = std::exchange(frame.overlay_prepared, nullptr)) bar->frame_done();
}

void SurfaceRenderer::Impl::wait_idle() {
  check_vk(vkQueueWaitIdle(gpu.queue), "vkQueueWaitIdle");
  // In submission order: the oldest frame in flight is the next one to reuse.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto& f = frames[(next_frame + i) % frames.size()];
    if (f.in_flight) done(f);
  }
}

void SurfaceRenderer::Impl::finish(FrameInFlight& frame) {
  if (!frame.in_flight) return;
  check_vk(vkWaitForFences(device, 1, &frame.done, VK_TRUE, UINT64_MAX), "vkWaitForFences");
  done(frame);
}

void SurfaceRenderer::Impl::create_swapchain(const SurfaceConfig& config) {
  if (config.format != format) throw GpuFault("a window's surface format cannot change once it draws");
  VkSurfaceCapabilitiesKHR caps{};
  check_vk(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu.adapter, surface, &caps),
           "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  // The window may have changed size since `config` was read; the swap
  // chain must match what the surface allows now.
  const auto fit = [](std::uint32_t wanted, std::uint32_t least, std::uint32_t most) {
    return std::max(least, std::min(std::max<std::uint32_t>(wanted, 1), most));
  };
  const VkExtent2D wanted{fit(config.width, caps.minImageExtent.width, caps.maxImageExtent.width),
                          fit(config.height, caps.minImageExtent.height, caps.maxImageExtent.height)};
  if (wanted.width == 0 || wanted.height == 0) throw GpuFault("the window's surface has no drawing area");
  std::uint32_t count =
      std::max(caps.minImageCount, std::max<std::uint32_t>(config.max_frame_latency, 1) + 1);
  if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
  VkCompositeAlphaFlagBitsKHR alpha = config.alpha_mode;
  if ((caps.supportedCompositeAlpha & alpha) == 0 && caps.supportedCompositeAlpha != 0) {
    alpha = static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha &
                                                     (~caps.supportedCompositeAlpha + 1));
  }
  auto info = vk_struct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = surface;
  info.minImageCount = count;
  info.imageFormat = config.format;
  info.imageColorSpace = config.color_space;
  info.imageExtent = wanted;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = alpha;
  info.presentMode = config.present_mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = swapchain;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  check_vk(vkCreateSwapchainKHR(device, &info, nullptr, &created), "vkCreateSwapchainKHR");
  destroy_images();
  if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
  swapchain = created;
  extent = wanted;

  std::uint32_t n = 0;
  check_vk(vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr), "vkGetSwapchainImagesKHR");
  std::vector<VkImage> handles(n);
  check_vk(vkGetSwapchainImagesKHR(device, swapchain, &n, handles.data()), "vkGetSwapchainImagesKHR");
  images.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    auto& image = images[i];
    auto view_info = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view_info.image = handles[i];
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = config.format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check_vk(vkCreateImageView(device, &view_info, nullptr, &image.view), "vkCreateImageView");
    // Made for the video pass; the overlay pass is compatible with it.
    auto fb_info = vk_struct<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb_info.renderPass = video_pass;
    fb_info.attachmentCount = 1;
    fb_info.pAttachments = &image.view;
    fb_info.width = extent.width;
    fb_info.height = extent.height;
    fb_info.layers = 1;
    check_vk(vkCreateFramebuffer(device, &fb_info, nullptr, &image.framebuffer), "vkCreateFramebuffer");
    auto semaphore_info = vk_struct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    check_vk(vkCreateSemaphore(device, &semaphore_info, nullptr, &image.rendered), "vkCreateSemaphore");
  }
}

FramePipeline& SurfaceRenderer::Impl::pipeline(PictureKind kind) {
  auto& slot = kind == PictureKind::Nv12 ? nv12 : rgba;
  if (!slot) slot.emplace(gpu.device, kind, video_pass);
  return *slot;
}

SurfaceRenderer::SurfaceRenderer(SharedGpu gpu, VkSurfaceKHR surface, SurfaceConfig chosen)
    : config(chosen), impl_(std::make_unique<Impl>(std::move(gpu), surface)) {
  auto& d = *impl_;
  if (!d.gpu.device || !d.gpu.instance || !d.gpu.queue_lock || d.gpu.queue == VK_NULL_HANDLE) {
    throw GpuFault("a window's GPU device set is incomplete");
  }
  d.format = config.format;
  d.video_pass = create_surface_pass(d.device, d.format, false);
  d.overlay_pass = create_surface_pass(d.device, d.format, true);
  d.create_frames(std::max<std::uint32_t>(config.max_frame_latency, 1));
  // Window creation configures without the queue lock: nothing of this
  // window is on the queue yet.
  d.create_swapchain(config);
}

SurfaceRenderer::~SurfaceRenderer() = default;

void SurfaceRenderer::set_acquire_hook(AcquireHook hook) { impl_->acquire_hook = std::move(hook); }

const SharedGpu& SurfaceRenderer::gpu() const noexcept { return impl_->gpu; }

overlay::OverlayGpu SurfaceRenderer::overlay_gpu() const noexcept {
  const auto& d = *impl_;
  return overlay::OverlayGpu{
      .instance = d.gpu.instance->handle(),
      .adapter = d.gpu.adapter,
      .device = d.device,
      .queue_family = d.gpu.device->graphics().family,
      .queue = d.gpu.queue,
      .render_pass = d.overlay_pass,
      .image_count = static_cast<std::uint32_t>(d.images.size()),
  };
}

void SurfaceRenderer::configure() {
  std::lock_guard lock(*impl_->gpu.queue_lock);
  impl_->wait_idle();
  impl_->create_swapchain(config);
}

DrawOutcome SurfaceRenderer::draw(FrameSlot& slot, overlay::Overlay* overlay, float scale,
                                  std::chrono::steady_clock::time_point now) {
  auto& d = *impl_;
  FrameInFlight& frame = d.frames[d.next_frame];
  d.finish(frame);

  // Acquired without the queue lock: waiting for the display's refresh must
  // not hold up an encoder or decoder on the same device.
  std::uint32_t index = 0;
  const auto acquire = [&] {
    return vkAcquireNextImageKHR(d.device, d.swapchain, kAcquireTimeoutNs, frame.acquired, VK_NULL_HANDLE,
                                 &index);
  };
  const VkResult acquired = d.acquire_hook ? d.acquire_hook(acquire) : acquire();
  const AcquireOutcome outcome = acquire_outcome(acquired);
  switch (outcome) {
    case AcquireOutcome::Success:
    case AcquireOutcome::Suboptimal:
      break;
    case AcquireOutcome::Outdated:
      configure();
      return DrawOutcome::Outdated;
    case AcquireOutcome::Timeout:
    case AcquireOutcome::Occluded:
    case AcquireOutcome::Lost:
    case AcquireOutcome::ValidationFailure:
      render_log().warn("native_window: get_current_texture: {} ({})", outcome_name(outcome),
                        result_name(acquired));
      configure();
      return DrawOutcome::Skipped;
    case AcquireOutcome::Fault:
      throw GpuFault(fmt::format("vkAcquireNextImageKHR failed: {}", result_name(acquired)));
  }

  std::lock_guard lock(*d.gpu.queue_lock);
  FrameSource source;
  {
    std::lock_guard slot_lock(slot.mutex);
    source = slot.frame;
  }
  FramePicture picture = picture_of(source);
  for (const auto& texture : picture.textures) {
    if (!texture->device() || texture->device()->handle() != d.device) {
      throw GpuFault(
          fmt::format("frame texture {} is on another GPU device than its window", texture->label()));
    }
    if ((texture->usage() & VK_IMAGE_USAGE_SAMPLED_BIT) == 0) {
      throw GpuFault(fmt::format("frame texture {} cannot be sampled", texture->label()));
    }
  }

  check_vk(vkResetCommandPool(d.device, frame.pool, 0), "vkResetCommandPool");
  check_vk(vkResetDescriptorPool(d.device, frame.descriptors, 0), "vkResetDescriptorPool");
  auto begin = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkCommandBuffer cmd = frame.commands;
  check_vk(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer");

  // Video pass: the clear colour alone, or the picture fitted with black bars.
  VkDescriptorSet set = VK_NULL_HANDLE;
  FramePipeline* drawn = nullptr;
  LayoutRollback rollback;
  if (!picture.textures.empty()) {
    drawn = &d.pipeline(picture.kind);
    for (const auto& texture : picture.textures) {
      rollback.note(*texture);
      make_readable(cmd, *texture);
    }
    VkDescriptorSetLayout layout = drawn->set_layout();
    auto alloc = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = frame.descriptors;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    check_vk(vkAllocateDescriptorSets(d.device, &alloc, &set), "vkAllocateDescriptorSets");
    std::array<VkImageView, 2> views{};
    for (std::size_t i = 0; i < picture.textures.size(); ++i) views[i] = picture.textures[i]->view();
    drawn->bind(set, std::span(views.data(), picture.textures.size()));
  }
  const VkClearValue clear{.color = picture.clear};
  auto pass = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  pass.renderPass = d.video_pass;
  pass.framebuffer = d.images[index].framebuffer;
  pass.renderArea = {{0, 0}, d.extent};
  pass.clearValueCount = 1;
  pass.pClearValues = &clear;
  vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
  if (drawn) {
    drawn->record(cmd, set,
                  fit_picture(picture.width, picture.height, static_cast<float>(d.extent.width),
                              static_cast<float>(d.extent.height)),
                  d.extent);
  }
  vkCmdEndRenderPass(cmd);

  // Overlay pass on top of the picture, when the bar shows.
  overlay::Overlay* prepared = nullptr;
  if (overlay &&
      overlay->run(static_cast<float>(d.extent.width), static_cast<float>(d.extent.height), scale, now)) {
    overlay->prepare(cmd, overlay_gpu());
    prepared = overlay;
    auto overlay_pass = vk_struct<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    overlay_pass.renderPass = d.overlay_pass;
    overlay_pass.framebuffer = d.images[index].framebuffer;
    overlay_pass.renderArea = {{0, 0}, d.extent};
    vkCmdBeginRenderPass(cmd, &overlay_pass, VK_SUBPASS_CONTENTS_INLINE);
    overlay->draw(cmd);
    vkCmdEndRenderPass(cmd);
  }
  check_vk(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");

  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &frame.acquired;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &cmd;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &d.images[index].rendered;
  check_vk(vkResetFences(d.device, 1, &frame.done), "vkResetFences");
  check_vk(vkQueueSubmit(d.gpu.queue, 1, &submit, frame.done), "vkQueueSubmit");
  rollback.commit();
  frame.in_flight = true;
  // Held until this frame's fence: the producer may drop its references at
  // any time, and the GPU reads these images until the frame is done.
  frame.kept = std::move(picture.textures);
  frame.overlay_prepared = prepared;
  d.next_frame = (d.next_frame + 1) % d.frames.size();

  auto present = vk_struct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &d.images[index].rendered;
  present.swapchainCount = 1;
  present.pSwapchains = &d.swapchain;
  present.pImageIndices = &index;
  const VkResult presented = vkQueuePresentKHR(d.gpu.queue, &present);
  const bool stale = presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR;
  if (presented != VK_SUCCESS && !stale) {
    throw GpuFault(fmt::format("vkQueuePresentKHR failed: {}", result_name(presented)));
  }
  // Configured again only now that the acquired image has been handed back.
  if (stale || outcome == AcquireOutcome::Suboptimal) {
    d.wait_idle();
    d.create_swapchain(config);
  }
  return DrawOutcome::Presented;
}

}  // namespace kestrune::video::native_window
