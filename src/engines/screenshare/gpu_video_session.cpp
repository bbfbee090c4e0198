/*
 * Provides the Vulkan building blocks for video coding: the extension's function table, session
 * memory, pictures, bitstream buffers and command buffers. The function table is loaded first,
 * since binding session memory takes two of its entries as arguments. Several helpers write
 * handles into objects the caller owns as soon as they exist, so after an error the caller's
 * cleanup still covers the partial result. Submission here is synchronous and takes the queue as
 * an argument, unlike Recorder, which always uses the graphics queue.
 */
#include "screenshare/gpu_video_session.hpp"

#include <array>
#include <utility>

namespace kestrune::screenshare::gpu {

std::optional<VideoSessionFns> VideoSessionFns::load(VkDevice d) {
  VideoSessionFns f;
  f.create_session = device_fn<PFN_vkCreateVideoSessionKHR>(d, "vkCreateVideoSessionKHR");
  f.destroy_session = device_fn<PFN_vkDestroyVideoSessionKHR>(d, "vkDestroyVideoSessionKHR");
  f.memory_requirements =
      device_fn<PFN_vkGetVideoSessionMemoryRequirementsKHR>(d, "vkGetVideoSessionMemoryRequirementsKHR");
  f.bind_memory = device_fn<PFN_vkBindVideoSessionMemoryKHR>(d, "vkBindVideoSessionMemoryKHR");
  f.create_parameters =
      device_fn<PFN_vkCreateVideoSessionParametersKHR>(d, "vkCreateVideoSessionParametersKHR");
  f.destroy_parameters =
      device_fn<PFN_vkDestroyVideoSessionParametersKHR>(d, "vkDestroyVideoSessionParametersKHR");
  f.begin_coding = device_fn<PFN_vkCmdBeginVideoCodingKHR>(d, "vkCmdBeginVideoCodingKHR");
  f.end_coding = device_fn<PFN_vkCmdEndVideoCodingKHR>(d, "vkCmdEndVideoCodingKHR");
  f.control_coding = device_fn<PFN_vkCmdControlVideoCodingKHR>(d, "vkCmdControlVideoCodingKHR");
  // The table is all or nothing: one missing entry point yields nullopt, so code holding a
  // VideoSessionFns can call any of these without a null check.
  if (!f.create_session || !f.destroy_session || !f.memory_requirements || !f.bind_memory ||
      !f.create_parameters || !f.destroy_parameters || !f.begin_coding || !f.end_coding || !f.control_coding)
    return std::nullopt;
  return f;
}

Result<void> bind_video_session_memory(VkDevice d, VkPhysicalDevice adapter, VkVideoSessionKHR session,
                                       PFN_vkGetVideoSessionMemoryRequirementsKHR requirements,
                                       PFN_vkBindVideoSessionMemoryKHR bind_memory,
                                       std::vector<VkDeviceMemory>& memory) {
  std::uint32_t n = 0;
  // The first call only fetches the count, and the second fills the array. Every element needs its
  // structure type set beforehand, hence the prefilled vector.
  VK_TRY(requirements(d, session, &n, nullptr));
  std::vector<VkVideoSessionMemoryRequirementsKHR> reqs(
      n, vk_struct<VkVideoSessionMemoryRequirementsKHR>(
             VK_STRUCTURE_TYPE_VIDEO_SESSION_MEMORY_REQUIREMENTS_KHR));
  VK_TRY(requirements(d, session, &n, reqs.data()));
  std::vector<VkBindVideoSessionMemoryInfoKHR> binds;
  for (const auto& r : reqs) {
    // No property flags are requested, so the first type the session allows is taken.
    auto type = find_memory_type(adapter, r.memoryRequirements.memoryTypeBits, 0);
    if (!type) return fail("no memory type for the video session");
    auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = r.memoryRequirements.size;
    alloc.memoryTypeIndex = *type;
    VkDeviceMemory allocated = VK_NULL_HANDLE;
    VK_TRY(vkAllocateMemory(d, &alloc, nullptr, &allocated));
    // The allocation is handed to the caller's vector at once. If a later step fails, the caller
    // still has every block and must free them, since nothing is freed here.
    memory.push_back(allocated);
    auto b = vk_struct<VkBindVideoSessionMemoryInfoKHR>(VK_STRUCTURE_TYPE_BIND_VIDEO_SESSION_MEMORY_INFO_KHR);
    // The bind index comes from the requirement itself and may differ from its position in the
    // list.
    b.memoryBindIndex = r.memoryBindIndex;
    b.memory = allocated;
    b.memorySize = r.memoryRequirements.size;
    binds.push_back(b);
  }
  // All blocks are bound in one call. A session that needs no memory skips it, because Vulkan
  // requires a bind count above zero.
  if (!binds.empty()) VK_TRY(bind_memory(d, session, std::uint32_t(binds.size()), binds.data()));
  return {};
}

// The device handle is copied because the picture doesn't own it. The owned handles are nulled in
// the source, so its destructor frees nothing.
VideoPicture::VideoPicture(VideoPicture&& other) noexcept
    : device(other.device),
      image(std::exchange(other.image, VK_NULL_HANDLE)),
      memory(std::exchange(other.memory, VK_NULL_HANDLE)),
      view(std::exchange(other.view, VK_NULL_HANDLE)),
      layout(other.layout) {}

// The view goes before its image, and the image before its memory. The null tests let a picture
// that was only partly created be destroyed too. The device must still exist at this point.
VideoPicture::~VideoPicture() {
  if (view) vkDestroyImageView(device, view, nullptr);
  if (image) vkDestroyImage(device, image, nullptr);
  if (memory) vkFreeMemory(device, memory, nullptr);
}

// Fills out step by step, so after a failure its destructor frees whatever was made. It should
// come in empty, because existing handles would be overwritten without being destroyed.
Result<void> create_video_picture(GpuDevice& device, const VkVideoProfileListInfoKHR& profiles,
                                  VkExtent2D extent, VkImageUsageFlags usage, std::uint32_t video_family,
                                  VideoPicture& out) {
  VkDevice d = device.handle();
  out.device = d;
  std::array<std::uint32_t, 2> families{device.graphics().family, video_family};
  auto info = image_2d_info(kVideoPictureFormat, extent.width, extent.height, VK_IMAGE_TILING_OPTIMAL, usage);
  info.pNext = &profiles;
  // Concurrent sharing lets both the graphics and the video queue use the picture without
  // ownership transfers. Vulkan requires the listed families to be distinct, so when both are the
  // same the list is left out.
  if (families[0] != families[1]) {
    info.sharingMode = VK_SHARING_MODE_CONCURRENT;
    info.queueFamilyIndexCount = 2;
    info.pQueueFamilyIndices = families.data();
  }
  VK_TRY(vkCreateImage(d, &info, nullptr, &out.image));
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(d, out.image, &req);
  // There is no fallback to other memory here, unlike in create_texture: a picture without a
  // device-local type is an error.
  auto type = find_memory_type(device.adapter(), req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) return fail("no memory type for a video picture");
  auto alloc = vk_struct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = *type;
  VK_TRY(vkAllocateMemory(d, &alloc, nullptr, &out.memory));
  VK_TRY(vkBindImageMemory(d, out.image, out.memory, 0));
  auto view = vk_struct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = out.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = kVideoPictureFormat;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VK_TRY(vkCreateImageView(d, &view, nullptr, &out.view));
  return {};
}

Result<std::shared_ptr<HostBuffer>> create_bitstream_buffer(const std::shared_ptr<GpuDevice>& device,
                                                            const VkVideoProfileListInfoKHR& profiles,
                                                            VkBufferUsageFlags usage) {
  // The profile list is chained into the buffer creation and is read only during that call. The
  // result is host-mapped with a fixed capacity of kVideoBitstreamBytes, so coded data must fit
  // within it.
  return create_host_buffer(device, kVideoBitstreamBytes, usage, &profiles);
}

Result<void> create_command_buffer(VkDevice d, std::uint32_t family, VkCommandPool& pool,
                                   VkCommandBuffer& commands) {
  auto pool_info = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Allows the command buffer to be reset and recorded again, whereas Recorder makes a fresh pool
  // for each recording.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = family;
  // The pool goes straight into the caller's variable, so the caller must destroy it even when the
  // allocation below fails.
  VK_TRY(vkCreateCommandPool(d, &pool_info, nullptr, &pool));
  auto alloc = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
  alloc.commandPool = pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  VK_TRY(vkAllocateCommandBuffers(d, &alloc, &commands));
  return {};
}

// Blocks with no time limit until the GPU has finished. The command buffer must already be ended,
// and queue must belong to the family its pool was created for.
Result<void> submit_and_wait(VkDevice d, VkQueue queue, VkCommandBuffer commands) {
  auto fence_info = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
  VkFence fence = VK_NULL_HANDLE;
  VK_TRY(vkCreateFence(d, &fence_info, nullptr, &fence));
  // Set up right after creation, so the fence is destroyed on every way out, including a failed
  // submit.
  Defer drop_fence([&] { vkDestroyFence(d, fence, nullptr); });
  auto submit = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands;
  VK_TRY(vkQueueSubmit(queue, 1, &submit, fence));
  VK_TRY(vkWaitForFences(d, 1, &fence, VK_TRUE, UINT64_MAX));
  return {};
}

}  // namespace kestrune::screenshare::gpu
