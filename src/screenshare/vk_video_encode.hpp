#pragma once
// The Vulkan Video encode definitions this program uses, in their final
// (KHR) form. The system's Vulkan headers carry video encoding only as a
// provisional extension whose structures differ; these follow the released
// registry, so that a driver with the final extensions reads them right.

#include <vulkan/vulkan.h>

#include <cstdint>

namespace kestrune::screenshare::gpu::vk_encode {

inline constexpr const char* kQueueExtension = "VK_KHR_video_encode_queue";
inline constexpr const char* kH264Extension = "VK_KHR_video_encode_h264";
inline constexpr const char* kH265Extension = "VK_KHR_video_encode_h265";

inline constexpr VkQueueFlags kQueueVideoEncodeBit = 0x00000040;
inline constexpr VkVideoCodecOperationFlagBitsKHR kCodecEncodeH264 =
    static_cast<VkVideoCodecOperationFlagBitsKHR>(0x00010000);
inline constexpr VkVideoCodecOperationFlagBitsKHR kCodecEncodeH265 =
    static_cast<VkVideoCodecOperationFlagBitsKHR>(0x00020000);

inline constexpr VkStructureType kEncodeCapabilities = static_cast<VkStructureType>(1000299003);
inline constexpr VkStructureType kEncodeUsageInfo = static_cast<VkStructureType>(1000299004);
inline constexpr VkStructureType kH264Capabilities = static_cast<VkStructureType>(1000038000);
inline constexpr VkStructureType kH264ProfileInfo = static_cast<VkStructureType>(1000038007);
inline constexpr VkStructureType kH265Capabilities = static_cast<VkStructureType>(1000039000);
inline constexpr VkStructureType kH265ProfileInfo = static_cast<VkStructureType>(1000039007);

// VkVideoEncodeRateControlModeFlagBitsKHR
inline constexpr std::uint32_t kRateControlDefault = 0;
inline constexpr std::uint32_t kRateControlDisabled = 0x1;
inline constexpr std::uint32_t kRateControlCbr = 0x2;
inline constexpr std::uint32_t kRateControlVbr = 0x4;

// VkVideoEncodeCapabilitiesKHR
struct EncodeCapabilities {
  VkStructureType sType = kEncodeCapabilities;
  void* pNext = nullptr;
  VkFlags flags = 0;
  VkFlags rateControlModes = 0;
  std::uint32_t maxRateControlLayers = 0;
  std::uint64_t maxBitrate = 0;
  std::uint32_t maxQualityLevels = 0;
  VkExtent2D encodeInputPictureGranularity{};
  VkFlags supportedEncodeFeedbackFlags = 0;
};

// VkVideoEncodeH264ProfileInfoKHR (StdVideoH264ProfileIdc as its value)
struct H264ProfileInfo {
  VkStructureType sType = kH264ProfileInfo;
  const void* pNext = nullptr;
  std::int32_t stdProfileIdc = 0;
};

// VkVideoEncodeH265ProfileInfoKHR (StdVideoH265ProfileIdc as its value)
struct H265ProfileInfo {
  VkStructureType sType = kH265ProfileInfo;
  const void* pNext = nullptr;
  std::int32_t stdProfileIdc = 0;
};

// A codec capability record whose fields this program does not read: the
// query needs one in its chain, and a zeroed block larger than any of them
// takes whatever the driver writes.
struct OpaqueCapabilities {
  VkStructureType sType;
  void* pNext = nullptr;
  std::uint8_t storage[512] = {};
};

}  // namespace kestrune::screenshare::gpu::vk_encode
