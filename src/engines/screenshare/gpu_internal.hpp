#pragma once
// Helpers the GPU stages share among their own sources (and the test
// stand-in codec): Vulkan result checks, a clean-up guard, host-visible
// buffers and memory types.

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_log.hpp"
#include "screenshare/h264_syntax.hpp"
#include "video/vk_pipeline.hpp"

// Returns the failed call's result code as the error of the enclosing
// function (which returns a Result).
#define VK_TRY(call)                                                                         \
  do {                                                                                       \
    VkResult vk_try_result_ = (call);                                                        \
    if (vk_try_result_ != VK_SUCCESS) [[unlikely]]                                           \
      return std::unexpected(::kestrune::screenshare::gpu::vk_error(#call, vk_try_result_)); \
  } while (false)

namespace kestrune::screenshare::gpu {

using video::vk_struct;

// Runs its function when it goes out of scope.
template <class F>
class Defer {
 public:
  explicit Defer(F f) : f_(std::move(f)) {}
  ~Defer() { f_(); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;

 private:
  F f_;
};

// A plain 2D image's create info: one mip level, layer and sample, owned by
// one queue family, its contents undefined at first.
[[nodiscard]] inline VkImageCreateInfo image_2d_info(VkFormat format, std::uint32_t width,
                                                     std::uint32_t height, VkImageTiling tiling,
                                                     VkImageUsageFlags usage) {
  auto info = vk_struct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = tiling;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  return info;
}

[[nodiscard]] std::optional<std::uint32_t> find_memory_type(VkPhysicalDevice adapter, std::uint32_t type_bits,
                                                            VkMemoryPropertyFlags wanted);

// A mapped, host-coherent buffer; `create_next` extends its create info
// (a video session's profile list).
struct HostBuffer {
  std::shared_ptr<GpuDevice> device;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  void* mapped = nullptr;
  HostBuffer() = default;
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  ~HostBuffer();
};
[[nodiscard]] Result<std::shared_ptr<HostBuffer>> create_host_buffer(const std::shared_ptr<GpuDevice>& device,
                                                                     VkDeviceSize size,
                                                                     VkBufferUsageFlags usage,
                                                                     const void* create_next = nullptr);

// Bytes per texel of the formats the share uses.
[[nodiscard]] std::uint32_t texel_bytes(VkFormat format);

// What both Vulkan Video sessions use: two-plane 4:2:0 pictures and a 4 MiB
// bitstream buffer.
inline constexpr VkFormat kVideoPictureFormat = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
inline constexpr VkDeviceSize kVideoBitstreamBytes = 4 * 1024 * 1024;

// A device command by name, as type F.
template <class F>
[[nodiscard]] F device_fn(VkDevice device, const char* name) {
  return reinterpret_cast<F>(vkGetDeviceProcAddr(device, name));
}

// The sequence and picture parameter sets the Vulkan encoder asks for: the
// size in 16-pixel macroblocks with the rest cropped, one reference frame,
// order counts of type 2, CABAC and 8x8 transforms where the profile has them.
[[nodiscard]] StdVideoH264SequenceParameterSet encoder_sps(const EncoderParams& params);
[[nodiscard]] StdVideoH264PictureParameterSet encoder_pps(const EncoderParams& params);

// A parsed parameter set in the form the Vulkan decoder hands the driver,
// with the storage its pointers refer to.
struct StdSps {
  StdVideoH264SequenceParameterSet sps{};
  StdVideoH264ScalingLists scaling{};
  std::vector<std::int32_t> offsets;
};
struct StdPps {
  StdVideoH264PictureParameterSet pps{};
  StdVideoH264ScalingLists scaling{};
};
[[nodiscard]] std::unique_ptr<StdSps> to_std(const h264::Sps& sps);
[[nodiscard]] std::unique_ptr<StdPps> to_std(const h264::Pps& pps);

// The Vulkan Video sessions on a device with the needed video queue.
[[nodiscard]] Result<std::unique_ptr<EncoderSession>> create_vulkan_encoder(std::shared_ptr<GpuDevice> device,
                                                                            const EncoderParams& params);
[[nodiscard]] Result<std::unique_ptr<DecoderSession>> create_vulkan_decoder(
    std::shared_ptr<GpuDevice> device);

// A full-viewport draw of one fragment shader into one colour target, its
// source bound as a sampled texture (binding 0) with a sampler (binding 1).
struct FullscreenPass {
  std::shared_ptr<GpuDevice> device;
  VkFormat target_format = VK_FORMAT_UNDEFINED;
  VkRenderPass render_pass = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  FullscreenPass() = default;
  FullscreenPass(const FullscreenPass&) = delete;
  FullscreenPass& operator=(const FullscreenPass&) = delete;
  ~FullscreenPass();
};
[[nodiscard]] Result<std::unique_ptr<FullscreenPass>> create_fullscreen_pass(
    std::shared_ptr<GpuDevice> device, std::span<const std::uint32_t> fragment, VkFormat target_format,
    VkFilter filter);

// A descriptor set of its own pool for one source of a pass.
struct SourceBinding {
  std::shared_ptr<GpuDevice> device;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  SourceBinding() = default;
  SourceBinding(const SourceBinding&) = delete;
  SourceBinding& operator=(const SourceBinding&) = delete;
  ~SourceBinding();
};
[[nodiscard]] Result<std::unique_ptr<SourceBinding>> bind_source(const FullscreenPass& pass,
                                                                 VkImageView view);

// Records the pass into `target`: clear to black, the viewport, three vertices.
[[nodiscard]] Result<void> record_pass(Recorder& rec, const FullscreenPass& pass, VkDescriptorSet source,
                                       GpuTexture& target, const Viewport& viewport);

void image_barrier(VkCommandBuffer commands, VkImage image, VkImageLayout from, VkImageLayout to);

}  // namespace kestrune::screenshare::gpu
