#pragma once
// What the Vulkan Video encode and decode sessions share: the session
// commands, the session's memory, its pictures (an encoder's input and
// references, a decoder's DPB slots), its bitstream buffer and its command
// buffer.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "screenshare/gpu_internal.hpp"

namespace kestrune::screenshare::gpu {

// The session commands of VK_KHR_video_queue.
struct VideoSessionFns {
  PFN_vkCreateVideoSessionKHR create_session = nullptr;
  PFN_vkDestroyVideoSessionKHR destroy_session = nullptr;
  PFN_vkGetVideoSessionMemoryRequirementsKHR memory_requirements = nullptr;
  PFN_vkBindVideoSessionMemoryKHR bind_memory = nullptr;
  PFN_vkCreateVideoSessionParametersKHR create_parameters = nullptr;
  PFN_vkDestroyVideoSessionParametersKHR destroy_parameters = nullptr;
  PFN_vkCmdBeginVideoCodingKHR begin_coding = nullptr;
  PFN_vkCmdEndVideoCodingKHR end_coding = nullptr;
  PFN_vkCmdControlVideoCodingKHR control_coding = nullptr;

  // Every one of them, or none when the device lacks one.
  [[nodiscard]] static std::optional<VideoSessionFns> load(VkDevice device);
};

// Allocates and binds the memory a video session asks for (encode or decode);
// every allocation made is appended to `memory`, for the owner to free.
[[nodiscard]] Result<void> bind_video_session_memory(VkDevice device, VkPhysicalDevice adapter,
                                                     VkVideoSessionKHR session,
                                                     PFN_vkGetVideoSessionMemoryRequirementsKHR requirements,
                                                     PFN_vkBindVideoSessionMemoryKHR bind,
                                                     std::vector<VkDeviceMemory>& memory);

// One two-plane picture of a session with memory and a view of its own,
// freed with it.
struct VideoPicture {
  VkDevice device = VK_NULL_HANDLE;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VideoPicture() = default;
  VideoPicture(VideoPicture&& other) noexcept;
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;
  VideoPicture& operator=(VideoPicture&&) = delete;
  ~VideoPicture();
};

// A picture of `extent` for the session's `profiles`, shared by the graphics
// queue family and `video_family` (no ownership transfers between them).
[[nodiscard]] Result<void> create_video_picture(GpuDevice& device, const VkVideoProfileListInfoKHR& profiles,
                                                VkExtent2D extent, VkImageUsageFlags usage,
                                                std::uint32_t video_family, VideoPicture& out);

// The session's mapped bitstream buffer of kVideoBitstreamBytes.
[[nodiscard]] Result<std::shared_ptr<HostBuffer>> create_bitstream_buffer(
    const std::shared_ptr<GpuDevice>& device, const VkVideoProfileListInfoKHR& profiles,
    VkBufferUsageFlags usage);

// A command pool on `family` whose one primary command buffer is reset and
// recorded again for every submission.
[[nodiscard]] Result<void> create_command_buffer(VkDevice device, std::uint32_t family, VkCommandPool& pool,
                                                 VkCommandBuffer& commands);

// Submits the recorded `commands` on `queue` and waits until they are done.
[[nodiscard]] Result<void> submit_and_wait(VkDevice device, VkQueue queue, VkCommandBuffer commands);

}  // namespace kestrune::screenshare::gpu
