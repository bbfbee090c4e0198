/*
 * Mirrors, field for field, the C structures and enum values that a Vulkan driver reads and writes
 * for video encoding. The order, width and type of the fields are the binary contract, so none may
 * be moved or resized. Structures are linked through pNext and recognised by the sType that their
 * initialisers set: profile and capability records serve the queries, session and parameter
 * records the set-up, and EncodeInfo with its H.264 picture, slice and slot records the encoding
 * of one frame.
 */
#pragma once
// The Vulkan Video encode definitions this program uses, in their final
// (KHR) form. The system's Vulkan headers carry video encoding only as a
// provisional extension whose structures differ; these follow the released
// registry, so that a driver with the final extensions reads them right.

#include <vulkan/vulkan.h>

#include <vk_video/vulkan_video_codec_h264std.h>
#include <vk_video/vulkan_video_codecs_common.h>

#include <cstddef>
#include <cstdint>

namespace kestrune::screenshare::gpu::vk_encode {

inline constexpr const char* kQueueExtension = "VK_KHR_video_encode_queue";
inline constexpr const char* kH264Extension = "VK_KHR_video_encode_h264";
inline constexpr const char* kH265Extension = "VK_KHR_video_encode_h265";

inline constexpr VkQueueFlags kQueueVideoEncodeBit = 0x00000040;
// Codec operations are bits of one mask, so a queue family's supported operations can be tested
// with a bitwise AND.
inline constexpr VkVideoCodecOperationFlagBitsKHR kCodecEncodeH264 =
    static_cast<VkVideoCodecOperationFlagBitsKHR>(0x00010000);
inline constexpr VkVideoCodecOperationFlagBitsKHR kCodecEncodeH265 =
    static_cast<VkVideoCodecOperationFlagBitsKHR>(0x00020000);

// Extension enum values are 1000000000 + (extension number - 1) * 1000 + offset: 1000299003 is
// offset 3 of extension 300, the encode queue. The H.264 values lie in the 1000038 block and the
// H.265 values in 1000039.
inline constexpr VkStructureType kEncodeCapabilities = static_cast<VkStructureType>(1000299003);
inline constexpr VkStructureType kEncodeUsageInfo = static_cast<VkStructureType>(1000299004);
inline constexpr VkStructureType kH264Capabilities = static_cast<VkStructureType>(1000038000);
inline constexpr VkStructureType kH264ProfileInfo = static_cast<VkStructureType>(1000038007);
inline constexpr VkStructureType kH265Capabilities = static_cast<VkStructureType>(1000039000);
inline constexpr VkStructureType kH265ProfileInfo = static_cast<VkStructureType>(1000039007);

// VkVideoEncodeRateControlModeFlagBitsKHR
inline constexpr std::uint32_t kRateControlDefault = 0;
// From here the modes are single bits, to be tested against EncodeCapabilities::rateControlModes;
// the default mode is zero and so has no bit to test.
inline constexpr std::uint32_t kRateControlDisabled = 0x1;
inline constexpr std::uint32_t kRateControlCbr = 0x2;
inline constexpr std::uint32_t kRateControlVbr = 0x4;

// VkVideoEncodeCapabilitiesKHR
struct EncodeCapabilities {
  VkStructureType sType = kEncodeCapabilities;
  // Not const, unlike the pNext of the input structures: the driver writes to this record and to
  // those chained behind it.
  void* pNext = nullptr;
  VkFlags flags = 0;
  VkFlags rateControlModes = 0;
  std::uint32_t maxRateControlLayers = 0;
  std::uint64_t maxBitrate = 0;
  // A count, not the highest level: with 4, the valid values of QualityLevelInfo::qualityLevel are
  // 0 to 3.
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

inline constexpr VkStructureType kEncodeInfo = static_cast<VkStructureType>(1000299000);
inline constexpr VkStructureType kRateControlInfo = static_cast<VkStructureType>(1000299001);
inline constexpr VkStructureType kRateControlLayerInfo = static_cast<VkStructureType>(1000299002);
inline constexpr VkStructureType kQueryPoolFeedbackCreateInfo = static_cast<VkStructureType>(1000299005);
inline constexpr VkStructureType kQualityLevelInfo = static_cast<VkStructureType>(1000299008);
inline constexpr VkStructureType kSessionParametersGetInfo = static_cast<VkStructureType>(1000299009);
inline constexpr VkStructureType kSessionParametersFeedbackInfo = static_cast<VkStructureType>(1000299010);
inline constexpr VkStructureType kH264SessionParametersCreateInfo = static_cast<VkStructureType>(1000038001);
inline constexpr VkStructureType kH264SessionParametersAddInfo = static_cast<VkStructureType>(1000038002);
inline constexpr VkStructureType kH264PictureInfo = static_cast<VkStructureType>(1000038003);
inline constexpr VkStructureType kH264DpbSlotInfo = static_cast<VkStructureType>(1000038004);
inline constexpr VkStructureType kH264NaluSliceInfo = static_cast<VkStructureType>(1000038005);
inline constexpr VkStructureType kH264RateControlInfo = static_cast<VkStructureType>(1000038008);
inline constexpr VkStructureType kH264SessionCreateInfo = static_cast<VkStructureType>(1000038010);
inline constexpr VkStructureType kH264SessionParametersGetInfo = static_cast<VkStructureType>(1000038012);

inline constexpr VkImageUsageFlags kImageUsageEncodeSrc = 0x00004000;
// The same value as the buffer usage on the next line, but in a different flag space: this one is
// for images, the other for buffers.
inline constexpr VkImageUsageFlags kImageUsageEncodeDpb = 0x00008000;
inline constexpr VkBufferUsageFlags kBufferUsageEncodeDst = 0x00008000;
// Layouts, query types and structure types are numbered separately, so 1000299001 here does not
// clash with kRateControlInfo.
inline constexpr VkImageLayout kLayoutEncodeSrc = static_cast<VkImageLayout>(1000299001);
inline constexpr VkImageLayout kLayoutEncodeDpb = static_cast<VkImageLayout>(1000299002);
inline constexpr VkQueryType kQueryEncodeFeedback = static_cast<VkQueryType>(1000299000);
// VkVideoEncodeFeedbackFlagBitsKHR
inline constexpr VkFlags kFeedbackBufferOffset = 0x1;
inline constexpr VkFlags kFeedbackBytesWritten = 0x2;
// VkVideoCodingControlFlagBitsKHR
inline constexpr VkFlags kControlReset = 0x1;
// A control command with this bit takes its settings from a RateControlInfo in its pNext chain;
// the quality level bit likewise needs a QualityLevelInfo.
inline constexpr VkFlags kControlRateControl = 0x2;
inline constexpr VkFlags kControlQualityLevel = 0x4;
// VkVideoEncodeH264RateControlFlagBitsKHR
inline constexpr VkFlags kH264RegularGop = 0x2;
// This version and the name below together identify the codec header when a video session is
// created.
inline constexpr std::uint32_t kStdH264EncodeVersion = VK_MAKE_VIDEO_STD_VERSION(1, 0, 0);
inline constexpr const char* kStdH264EncodeName = "VK_STD_vulkan_video_codec_h264_encode";

// VkVideoEncodeInfoKHR
struct EncodeInfo {
  VkStructureType sType = kEncodeInfo;
  // The codec's own picture record, H264PictureInfo for H.264, is chained here.
  const void* pNext = nullptr;
  VkFlags flags = 0;
  VkBuffer dstBuffer = VK_NULL_HANDLE;
  VkDeviceSize dstBufferOffset = 0;
  VkDeviceSize dstBufferRange = 0;
  // Zeroed, its own sType included, so the caller must set that sType as well as the picture.
  VkVideoPictureResourceInfoKHR srcPictureResource{};
  // The slot that the reconstructed picture is stored in for later frames to refer to; null when
  // it is not kept.
  const VkVideoReferenceSlotInfoKHR* pSetupReferenceSlot = nullptr;
  std::uint32_t referenceSlotCount = 0;
  const VkVideoReferenceSlotInfoKHR* pReferenceSlots = nullptr;
  std::uint32_t precedingExternallyEncodedBytes = 0;
};

// VkVideoEncodeRateControlLayerInfoKHR
struct RateControlLayerInfo {
  VkStructureType sType = kRateControlLayerInfo;
  const void* pNext = nullptr;
  // Both rates are in bits per second; constant bitrate mode needs them equal.
  std::uint64_t averageBitrate = 0;
  std::uint64_t maxBitrate = 0;
  // Frames per second as a fraction: 60/1 for 60, 30000/1001 for about 29.97. The zero numerator
  // must be replaced before use.
  std::uint32_t frameRateNumerator = 0;
  std::uint32_t frameRateDenominator = 1;
};

// VkVideoEncodeRateControlInfoKHR
struct RateControlInfo {
  VkStructureType sType = kRateControlInfo;
  const void* pNext = nullptr;
  VkFlags flags = 0;
  std::uint32_t rateControlMode = 0;
  // Must stay 0 in the default and disabled modes; the bitrate modes need at least one layer.
  std::uint32_t layerCount = 0;
  const RateControlLayerInfo* pLayers = nullptr;
  // With layers present this must be above zero, and the initial fill below must not exceed it.
  std::uint32_t virtualBufferSizeInMs = 0;
  std::uint32_t initialVirtualBufferSizeInMs = 0;
};

// VkVideoEncodeUsageInfoKHR
struct UsageInfo {
  VkStructureType sType = kEncodeUsageInfo;
  // Belongs to the video profile's chain, which has to match wherever that profile is given, from
  // the capability query to the session and its images.
  const void* pNext = nullptr;
  VkFlags videoUsageHints = 0;
  VkFlags videoContentHints = 0;
  std::uint32_t tuningMode = 0;
};
// Both constants are 0x2 but belong to different fields: this one to videoUsageHints, the next to
// videoContentHints.
inline constexpr VkFlags kUsageStreaming = 0x2;  // VK_VIDEO_ENCODE_USAGE_STREAMING_BIT_KHR
inline constexpr VkFlags kContentDesktop = 0x2;  // VK_VIDEO_ENCODE_CONTENT_DESKTOP_BIT_KHR

// VkVideoEncodeQualityLevelInfoKHR
struct QualityLevelInfo {
  VkStructureType sType = kQualityLevelInfo;
  const void* pNext = nullptr;
  std::uint32_t qualityLevel = 0;
};

// VkQueryPoolVideoEncodeFeedbackCreateInfoKHR
struct QueryPoolFeedbackCreateInfo {
  VkStructureType sType = kQueryPoolFeedbackCreateInfo;
  const void* pNext = nullptr;
  // Each bit adds one value to a query's result, in bit order: 0x1 | 0x2 gives the buffer offset,
  // then the bytes written. Bits missing from supportedEncodeFeedbackFlags must not be asked for.
  VkFlags encodeFeedbackFlags = 0;
};

// VkVideoEncodeSessionParametersGetInfoKHR
struct SessionParametersGetInfo {
  VkStructureType sType = kSessionParametersGetInfo;
  const void* pNext = nullptr;
  VkVideoSessionParametersKHR videoSessionParameters = VK_NULL_HANDLE;
};

// VkVideoEncodeSessionParametersFeedbackInfoKHR
struct SessionParametersFeedbackInfo {
  VkStructureType sType = kSessionParametersFeedbackInfo;
  void* pNext = nullptr;
  // Set by the driver when it changed the parameters it was given; the encoded SPS and PPS it
  // returns then differ from those the application supplied.
  VkBool32 hasOverrides = VK_FALSE;
};

// VkVideoEncodeH264SessionCreateInfoKHR
struct H264SessionCreateInfo {
  VkStructureType sType = kH264SessionCreateInfo;
  const void* pNext = nullptr;
  VkBool32 useMaxLevelIdc = VK_FALSE;
  // Has no effect while useMaxLevelIdc is false.
  StdVideoH264LevelIdc maxLevelIdc = STD_VIDEO_H264_LEVEL_IDC_5_1;
};

// VkVideoEncodeH264SessionParametersAddInfoKHR
struct H264SessionParametersAddInfo {
  VkStructureType sType = kH264SessionParametersAddInfo;
  const void* pNext = nullptr;
  std::uint32_t stdSPSCount = 0;
  const StdVideoH264SequenceParameterSet* pStdSPSs = nullptr;
  std::uint32_t stdPPSCount = 0;
  const StdVideoH264PictureParameterSet* pStdPPSs = nullptr;
};

// VkVideoEncodeH264SessionParametersCreateInfoKHR
struct H264SessionParametersCreateInfo {
  VkStructureType sType = kH264SessionParametersCreateInfo;
  const void* pNext = nullptr;
  // The capacity of the parameters object, fixed at creation: sets added then or later must fit
  // within it.
  std::uint32_t maxStdSPSCount = 0;
  std::uint32_t maxStdPPSCount = 0;
  const H264SessionParametersAddInfo* pParametersAddInfo = nullptr;
};

// VkVideoEncodeH264SessionParametersGetInfoKHR
struct H264SessionParametersGetInfo {
  VkStructureType sType = kH264SessionParametersGetInfo;
  const void* pNext = nullptr;
  // At least one of the two must be true, or there is nothing to write.
  VkBool32 writeStdSPS = VK_FALSE;
  VkBool32 writeStdPPS = VK_FALSE;
  // A PPS is found by both ids together, so this one matters even when the SPS itself is not
  // written.
  std::uint32_t stdSPSId = 0;
  std::uint32_t stdPPSId = 0;
};

// VkVideoEncodeH264RateControlInfoKHR
struct H264RateControlInfo {
  VkStructureType sType = kH264RateControlInfo;
  const void* pNext = nullptr;
  VkFlags flags = 0;
  // Counted in frames: 60 here with an idrPeriod of 60 starts every group with an IDR picture.
  // With kH264RegularGop set it must be above zero.
  std::uint32_t gopFrameCount = 0;
  std::uint32_t idrPeriod = 0;
  std::uint32_t consecutiveBFrameCount = 0;
  std::uint32_t temporalLayerCount = 1;
};

// The final H.264 encode syntax records (std 1.0.0).
struct StdSliceHeaderFlags {
  // The bit-fields of each flags record add up to 32, here 1 + 1 + 30, so it fills one 32-bit
  // word.
  std::uint32_t direct_spatial_mv_pred_flag : 1;
  std::uint32_t num_ref_idx_active_override_flag : 1;
  std::uint32_t reserved : 30;
};
struct StdPictureInfoFlags {
  std::uint32_t IdrPicFlag : 1;
  std::uint32_t is_reference : 1;
  std::uint32_t no_output_of_prior_pics_flag : 1;
  std::uint32_t long_term_reference_flag : 1;
  std::uint32_t adaptive_ref_pic_marking_mode_flag : 1;
  std::uint32_t reserved : 27;
};
struct StdReferenceInfoFlags {
  std::uint32_t used_for_long_term_reference : 1;
  std::uint32_t reserved : 31;
};
struct StdReferenceListsInfoFlags {
  std::uint32_t ref_pic_list_modification_flag_l0 : 1;
  std::uint32_t ref_pic_list_modification_flag_l1 : 1;
  std::uint32_t reserved : 30;
};
struct StdReferenceListsInfo {
  StdReferenceListsInfoFlags flags{};
  // Stored minus one, as in the bitstream: 0 means one active reference.
  std::uint8_t num_ref_idx_l0_active_minus1 = 0;
  std::uint8_t num_ref_idx_l1_active_minus1 = 0;
  // Entries are DPB slot indices, so a zeroed entry names slot 0; unused ones need the codec
  // header's "no reference" value.
  std::uint8_t RefPicList0[32] = {};
  std::uint8_t RefPicList1[32] = {};
  std::uint8_t refList0ModOpCount = 0;
  std::uint8_t refList1ModOpCount = 0;
  std::uint8_t refPicMarkingOpCount = 0;
  // Fills bytes 73 to 79, so that the pointers start at offset 80 on a 64-bit platform.
  std::uint8_t reserved1[7] = {};
  const void* pRefList0ModOperations = nullptr;
  const void* pRefList1ModOperations = nullptr;
  const void* pRefPicMarkingOperations = nullptr;
};
struct StdPictureInfo {
  StdPictureInfoFlags flags{};
  std::uint8_t seq_parameter_set_id = 0;
  std::uint8_t pic_parameter_set_id = 0;
  // Two IDR pictures in a row must carry different values.
  std::uint16_t idr_pic_id = 0;
  StdVideoH264PictureType primary_pic_type = STD_VIDEO_H264_PICTURE_TYPE_IDR;
  // Wraps at the range the SPS sets: with log2_max_frame_num_minus4 at 0 the range is 16, and 15
  // is followed by 0.
  std::uint32_t frame_num = 0;
  std::int32_t PicOrderCnt = 0;
  std::uint8_t temporal_id = 0;
  std::uint8_t reserved1[3] = {};
  const StdReferenceListsInfo* pRefLists = nullptr;
};
struct StdReferenceInfo {
  StdReferenceInfoFlags flags{};
  StdVideoH264PictureType primary_pic_type = STD_VIDEO_H264_PICTURE_TYPE_IDR;
  // Describes a picture already coded, so this and PicOrderCnt must repeat the values it was
  // encoded with.
  std::uint32_t FrameNum = 0;
  std::int32_t PicOrderCnt = 0;
  std::uint16_t long_term_pic_num = 0;
  std::uint16_t long_term_frame_idx = 0;
  std::uint8_t temporal_id = 0;
};
struct StdSliceHeader {
  StdSliceHeaderFlags flags{};
  std::uint32_t first_mb_in_slice = 0;
  StdVideoH264SliceType slice_type = STD_VIDEO_H264_SLICE_TYPE_I;
  std::int8_t slice_alpha_c0_offset_div2 = 0;
  std::int8_t slice_beta_offset_div2 = 0;
  std::int8_t slice_qp_delta = 0;
  std::uint8_t reserved1 = 0;
  StdVideoH264CabacInitIdc cabac_init_idc = STD_VIDEO_H264_CABAC_INIT_IDC_0;
  // "Disabled" refers to the disabling: this value is 0, which leaves the deblocking filter on.
  StdVideoH264DisableDeblockingFilterIdc disable_deblocking_filter_idc =
      STD_VIDEO_H264_DISABLE_DEBLOCKING_FILTER_IDC_DISABLED;
  const void* pWeightTable = nullptr;
};

// VkVideoEncodeH264NaluSliceInfoKHR
struct H264NaluSliceInfo {
  VkStructureType sType = kH264NaluSliceInfo;
  const void* pNext = nullptr;
  // Takes effect in kRateControlDisabled mode; in the other modes it must be 0.
  std::int32_t constantQp = 0;
  const StdSliceHeader* pStdSliceHeader = nullptr;
};

// VkVideoEncodeH264PictureInfoKHR
struct H264PictureInfo {
  VkStructureType sType = kH264PictureInfo;
  const void* pNext = nullptr;
  // One entry for each slice of the picture.
  std::uint32_t naluSliceEntryCount = 0;
  const H264NaluSliceInfo* pNaluSliceEntries = nullptr;
  const StdPictureInfo* pStdPictureInfo = nullptr;
  VkBool32 generatePrefixNalu = VK_FALSE;
};

// VkVideoEncodeH264DpbSlotInfoKHR
struct H264DpbSlotInfo {
  VkStructureType sType = kH264DpbSlotInfo;
  const void* pNext = nullptr;
  // Chained to a VkVideoReferenceSlotInfoKHR, both for the slot being set up and for those
  // referred to.
  const StdReferenceInfo* pStdReferenceInfo = nullptr;
};

using PFN_CmdEncodeVideo = void(VKAPI_PTR*)(VkCommandBuffer, const EncodeInfo*);
using PFN_GetEncodedVideoSessionParameters = VkResult(VKAPI_PTR*)(VkDevice, const SessionParametersGetInfo*,
                                                                  SessionParametersFeedbackInfo*,
                                                                  std::size_t*, void*);

// A codec capability record whose fields this program does not read: the
// query needs one in its chain, and a zeroed block larger than any of them
// takes whatever the driver writes.
struct OpaqueCapabilities {
  // Has no default, so the caller must set the type that matches the codec, such as
  // kH264Capabilities.
  VkStructureType sType;
  void* pNext = nullptr;
  std::uint8_t storage[512] = {};
};

}  // namespace kestrune::screenshare::gpu::vk_encode
