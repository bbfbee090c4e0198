// The Vulkan Video H.264 encode session: the session and its memory, our own
// SPS and PPS, the input picture, two reference pictures in turn (each P
// picture refers to the one before it), the bitstream buffer with its
// feedback query, and one submission per frame.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "screenshare/gpu_internal.hpp"
#include "screenshare/gpu_video_session.hpp"
#include "screenshare/vk_video_encode.hpp"

namespace kestrune::screenshare::gpu {

namespace {

// Bits in frame_num, so it runs from 0 to 65535. encoder_sps writes this width into the stream and
// encode_picture wraps by it; the two must agree or a decoder would lose track of the references.
constexpr std::uint32_t kLog2MaxFrameNum = 16;

struct EncodeFns : VideoSessionFns {
  vk_encode::PFN_CmdEncodeVideo encode = nullptr;
  vk_encode::PFN_GetEncodedVideoSessionParameters encoded_parameters = nullptr;

  // Succeeds with the full set of commands or not at all, so the encoder never tests a pointer
  // before a call.
  static Result<EncodeFns> load(VkDevice d) {
    auto session = VideoSessionFns::load(d);
    auto encode = device_fn<vk_encode::PFN_CmdEncodeVideo>(d, "vkCmdEncodeVideoKHR");
    auto encoded_parameters = device_fn<vk_encode::PFN_GetEncodedVideoSessionParameters>(
        d, "vkGetEncodedVideoSessionParametersKHR");
    if (!session || !encode || !encoded_parameters)
      return fail("the device lacks the Vulkan Video encode commands");
    EncodeFns f{*session};
    f.encode = encode;
    f.encoded_parameters = encoded_parameters;
    return f;
  }
};

std::int32_t std_profile(H264Profile p) {
  switch (p) {
    case H264Profile::Baseline:
      return STD_VIDEO_H264_PROFILE_IDC_BASELINE;
    case H264Profile::Main:
      return STD_VIDEO_H264_PROFILE_IDC_MAIN;
    case H264Profile::High:
      return STD_VIDEO_H264_PROFILE_IDC_HIGH;
  }
  // Reached for a value outside the enumeration, which is treated as High.
  return STD_VIDEO_H264_PROFILE_IDC_HIGH;
}

// Rounds up to whole 16x16 macroblocks: 1080 becomes 1088, and 1920 stays as it is.
std::uint32_t align16(std::uint32_t v) { return (v + 15) & ~15u; }

// encode() copies the input on the graphics queue, waits, encodes on the video queue, waits again
// and returns the bytes, so one picture is in flight at a time. What carries over between frames
// is the last reference with its slot, the count since the last IDR picture, and whether the
// session has had its first control command. Calls must not overlap, as nothing here locks.
class VulkanH264Encoder final : public EncoderSession {
 public:
  static Result<std::unique_ptr<EncoderSession>> create(std::shared_ptr<GpuDevice> device,
                                                        const EncoderParams& params) {
    auto enc = std::unique_ptr<VulkanH264Encoder>(new VulkanH264Encoder(std::move(device), params));
    KESTRUNE_TRY(enc->set_up());
    return std::unique_ptr<EncoderSession>(std::move(enc));
  }

  // Also runs after a set_up that failed halfway, hence the tests for null. The parameters object
  // goes before its session and the memory after it. Pictures and the bitstream buffer are members
  // and go after this body, while device_ still holds the device.
  ~VulkanH264Encoder() override {
    VkDevice d = device_->handle();
    vkDeviceWaitIdle(d);
    if (query_pool_) vkDestroyQueryPool(d, query_pool_, nullptr);
    if (encode_pool_) vkDestroyCommandPool(d, encode_pool_, nullptr);
    if (parameters_) fns_.destroy_parameters(d, parameters_, nullptr);
    if (session_) fns_.destroy_session(d, session_, nullptr);
    for (VkDeviceMemory m : session_memory_) vkFreeMemory(d, m, nullptr);
  }

  Result<std::vector<std::uint8_t>> encode(const Nv12Texture& input, bool force_idr) override {
    if (input.width != params_.width || input.height != params_.height) {
      return fail(fmt::format("encoder input {}x{} is not the session's {}x{}", input.width, input.height,
                              params_.width, params_.height));
    }
    KESTRUNE_TRY(copy_input(input));
    // The count is 0 at the start, so the first picture is an IDR. With a period of 60, one IDR is
    // followed by P pictures at counts 1 to 59, and count 60 starts over. A period of 0 makes
    // every picture an IDR.
    const bool idr = force_idr || frames_since_idr_ == 0 || frames_since_idr_ >= params_.idr_period;
    if (idr) {
      frames_since_idr_ = 0;
      // Two IDR pictures in a row must carry different ids, or a decoder could take them for parts
      // of one picture.
      ++idr_pic_id_;
    }
    auto bytes = KESTRUNE_TRY(encode_picture(idr));
    // Counted once the picture has succeeded. After a failed IDR the count is still 0, so the next
    // call makes an IDR again; after a failed P picture the same frame number is used again.
    ++frames_since_idr_;
    if (!idr) return bytes;
    // The parameter sets go in front of each IDR picture, so a receiver can start decoding at any
    // of them.
    std::vector<std::uint8_t> out = headers_;
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }

 private:
  VulkanH264Encoder(std::shared_ptr<GpuDevice> device, EncoderParams params)
      : device_(std::move(device)), params_(params) {
    // The chain runs from profile_list_ through profile_ and h264_profile_ to usage_, all of them
    // members. Pictures, the buffer and the query pool are created with the same profile later on,
    // so the encoder must stay at the address where it was allocated.
    h264_profile_.stdProfileIdc = std_profile(params_.profile);
    profile_ = vk_struct<VkVideoProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR);
    profile_.pNext = &h264_profile_;
    profile_.videoCodecOperation = vk_encode::kCodecEncodeH264;
    profile_.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
    profile_.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    profile_.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    usage_.videoUsageHints = vk_encode::kUsageStreaming;
    usage_.videoContentHints = vk_encode::kContentDesktop;
    usage_.tuningMode = static_cast<std::uint32_t>(params_.tuning);
    h264_profile_.pNext = &usage_;
    profile_list_ = vk_struct<VkVideoProfileListInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
    profile_list_.profileCount = 1;
    profile_list_.pProfiles = &profile_;
    // The session works on whole macroblocks. The difference from the real size is cropped away
    // again by the SPS.
    coded_ = {align16(params_.width), align16(params_.height)};
  }

  Result<void> set_up() {
    VkDevice d = device_->handle();
    fns_ = KESTRUNE_TRY(EncodeFns::load(d));
    const auto& encode_queue = *device_->video_encode();

    // The session.
    VkExtensionProperties std_header{};
    // One byte is left over on purpose: the structure was zeroed, so the name stays terminated
    // even if it fills the rest.
    std::strncpy(std_header.extensionName, vk_encode::kStdH264EncodeName, VK_MAX_EXTENSION_NAME_SIZE - 1);
    std_header.specVersion = vk_encode::kStdH264EncodeVersion;
    vk_encode::H264SessionCreateInfo h264_session;
    auto session = vk_struct<VkVideoSessionCreateInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR);
    session.pNext = &h264_session;
    session.queueFamilyIndex = encode_queue.family;
    session.pVideoProfile = &profile_;
    session.pictureFormat = kVideoPictureFormat;
    session.maxCodedExtent = coded_;
    session.referencePictureFormat = kVideoPictureFormat;
    // One slot is read as the reference while the other is written, so two slots and one active
    // reference are enough for P pictures that look back one frame.
    session.maxDpbSlots = 2;
    session.maxActiveReferencePictures = 1;
    session.pStdHeaderVersion = &std_header;
    VK_TRY(fns_.create_session(d, &session, nullptr, &session_));
    KESTRUNE_TRY(bind_session_memory());

    // Parameter sets, and their bytes for every IDR access unit.
    StdVideoH264SequenceParameterSet sps = encoder_sps(params_);
    StdVideoH264PictureParameterSet pps = encoder_pps(params_);
    vk_encode::H264SessionParametersAddInfo add;
    add.stdSPSCount = 1;
    add.pStdSPSs = &sps;
    add.stdPPSCount = 1;
    add.pStdPPSs = &pps;
    vk_encode::H264SessionParametersCreateInfo h264_params;
    h264_params.maxStdSPSCount = 1;
    h264_params.maxStdPPSCount = 1;
    h264_params.pParametersAddInfo = &add;
    // The parameters object is made for a quality level. It has to be the level the first coding
    // scope sets, and both take it from params_.
    vk_encode::QualityLevelInfo quality;
    quality.qualityLevel = params_.quality_level;
    h264_params.pNext = &quality;
    auto create_params = vk_struct<VkVideoSessionParametersCreateInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR);
    create_params.pNext = &h264_params;
    create_params.videoSession = session_;
    VK_TRY(fns_.create_parameters(d, &create_params, nullptr, &parameters_));
    // Needs the finished parameters object, as the header bytes are read back from it.
    KESTRUNE_TRY(read_headers());

    // Pictures, the bitstream buffer and its feedback query.
    KESTRUNE_TRY(create_picture(input_, vk_encode::kImageUsageEncodeSrc | VK_IMAGE_USAGE_TRANSFER_DST_BIT));
    for (auto& ref : references_) KESTRUNE_TRY(create_picture(ref, vk_encode::kImageUsageEncodeDpb));
    KESTRUNE_TRY(create_bitstream());
    // A query used in video coding must be created for the session's profile, hence profile_ in
    // the chain. The two flags ask for offset and size, which encode_picture reads back in that
    // order.
    vk_encode::QueryPoolFeedbackCreateInfo feedback;
    feedback.pNext = &profile_;
    feedback.encodeFeedbackFlags = vk_encode::kFeedbackBufferOffset | vk_encode::kFeedbackBytesWritten;
    auto query = vk_struct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    query.pNext = &feedback;
    query.queryType = vk_encode::kQueryEncodeFeedback;
    query.queryCount = 1;
    VK_TRY(vkCreateQueryPool(d, &query, nullptr, &query_pool_));
    KESTRUNE_TRY(create_command_buffer(d, encode_queue.family, encode_pool_, encode_commands_));

    // Rate control as the parameters ask, kept for every coding scope.
    rc_layer_.averageBitrate = params_.rate_control.average_bitrate;
    // The maximum may not be below the average, so an average of 8 Mbit/s with a maximum of 5
    // gives 8 for both. Below, a frame rate of 0 is raised to 1.
    rc_layer_.maxBitrate = std::max(params_.rate_control.max_bitrate, params_.rate_control.average_bitrate);
    rc_layer_.frameRateNumerator = std::max<std::uint32_t>(params_.fps, 1);
    rc_layer_.frameRateDenominator = 1;
    h264_rc_.flags = vk_encode::kH264RegularGop;
    h264_rc_.gopFrameCount = params_.idr_period;
    h264_rc_.idrPeriod = params_.idr_period;
    rc_.pNext = &h264_rc_;
    rc_.rateControlMode = static_cast<std::uint32_t>(params_.rate_control.mode);
    // Constant and variable bitrate describe their rates in one layer; any other mode is sent
    // without a layer, and the bitrates set above then go unused.
    const bool layered = params_.rate_control.mode == RateControlMode::Cbr ||
                         params_.rate_control.mode == RateControlMode::Vbr;
    rc_.layerCount = layered ? 1 : 0;
    rc_.pLayers = layered ? &rc_layer_ : nullptr;
    rc_.virtualBufferSizeInMs = params_.rate_control.virtual_buffer_ms;
    // The virtual buffer starts half full: 1000 ms gives an initial 500.
    rc_.initialVirtualBufferSizeInMs = params_.rate_control.virtual_buffer_ms / 2;
    quality_.qualityLevel = params_.quality_level;
    return {};
  }

  Result<void> bind_session_memory() {
    return bind_video_session_memory(device_->handle(), device_->adapter(), session_,
                                     fns_.memory_requirements, fns_.bind_memory, session_memory_);
  }

  // Has the driver write the SPS and PPS bytes, so that the headers sent match the sets it really
  // encodes with; a driver may adjust what it was given.
  Result<void> read_headers() {
    vk_encode::H264SessionParametersGetInfo h264;
    h264.writeStdSPS = VK_TRUE;
    h264.writeStdPPS = VK_TRUE;
    vk_encode::SessionParametersGetInfo get;
    get.pNext = &h264;
    get.videoSessionParameters = parameters_;
    vk_encode::SessionParametersFeedbackInfo feedback;
    std::size_t size = 0;
    // The first call has no buffer and just reports the size. The second writes the bytes and
    // updates the size, to which the vector is then trimmed.
    VK_TRY(fns_.encoded_parameters(device_->handle(), &get, &feedback, &size, nullptr));
    headers_.resize(size);
    VK_TRY(fns_.encoded_parameters(device_->handle(), &get, &feedback, &size, headers_.data()));
    headers_.resize(size);
    return {};
  }

  Result<void> create_picture(VideoPicture& out, VkImageUsageFlags usage) {
    // The graphics queue copies the input in, the encode queue reads it.
    return create_video_picture(*device_, profile_list_, coded_, usage, device_->video_encode()->family, out);
  }

  Result<void> create_bitstream() {
    bitstream_ =
        KESTRUNE_TRY(create_bitstream_buffer(device_, profile_list_, vk_encode::kBufferUsageEncodeDst));
    return {};
  }

  // Copies the two planes into the session's input picture on the graphics queue.
  Result<void> copy_input(const Nv12Texture& input) {
    auto rec = KESTRUNE_TRY(Recorder::begin(device_));
    rec.transition(*input.luma, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    rec.transition(*input.chroma, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The old layout is given as undefined because the previous frame's contents are not needed
    // and are about to be overwritten. This also makes the same barrier right for the first frame,
    // when the picture has no contents yet.
    VkImageMemoryBarrier to_dst = vk_struct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    to_dst.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    to_dst.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_dst.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    to_dst.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    to_dst.srcQueueFamilyIndex = to_dst.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_dst.image = input_.image;
    to_dst.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(rec.commands(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &to_dst);
    std::array<VkImageCopy, 2> regions{};
    // A plane of the input is a whole texture of its own, so its aspect is colour, while the
    // session's picture is one image whose planes are addressed separately. Chroma extents are in
    // chroma samples, taken from the chroma texture.
    regions[0].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    regions[0].dstSubresource = {VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 0, 1};
    regions[0].extent = {input.luma->width(), input.luma->height(), 1};
    regions[1].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    regions[1].dstSubresource = {VK_IMAGE_ASPECT_PLANE_1_BIT, 0, 0, 1};
    regions[1].extent = {input.chroma->width(), input.chroma->height(), 1};
    vkCmdCopyImage(rec.commands(), input.luma->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, input_.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &regions[0]);
    vkCmdCopyImage(rec.commands(), input.chroma->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, input_.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &regions[1]);
    // The video queue expects the encode source layout, and the transition is done here so that
    // encode_picture need not touch the input again.
    image_barrier(rec.commands(), input_.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  vk_encode::kLayoutEncodeSrc);
    input_.layout = vk_encode::kLayoutEncodeSrc;
    // The caller's textures are left in the shader read layout, whatever layout they came in.
    rec.transition(*input.luma, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    rec.transition(*input.chroma, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    rec.keep(input.luma);
    rec.keep(input.chroma);
    // The encode submission is not tied to this one by a semaphore; waiting here is what puts the
    // copy before it.
    auto done = KESTRUNE_TRY(std::move(rec).submit());
    return done.wait();
  }

  // The extent is the coded size, which the input picture and both references share.
  VkVideoPictureResourceInfoKHR picture(const VideoPicture& image) const {
    auto r = vk_struct<VkVideoPictureResourceInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR);
    r.codedExtent = coded_;
    r.imageViewBinding = image.view;
    return r;
  }

  // Records and submits one picture. last_slot_ and last_ref_ describe the reference that a P
  // picture reads and change at the very end, so after a failure they still name the last picture
  // that succeeded.
  Result<std::vector<std::uint8_t>> encode_picture(bool idr) {
    VkDevice d = device_->handle();
    // The two slots take turns: an IDR goes to slot 0, the next P picture reads 0 and writes 1,
    // the one after reads 1 and writes 0. An IDR may overwrite slot 0 at any time because it reads
    // no reference.
    const std::uint32_t setup_slot = idr ? 0 : (last_slot_ + 1) % 2;
    const std::uint32_t max_frame_num = 1u << kLog2MaxFrameNum;
    // The third picture after an IDR has frame_num 3 and order count 6. Twice the frame number is
    // what order count type 2 in encoder_sps derives for pictures that are all references.
    const std::uint32_t frame_num = idr ? 0 : frames_since_idr_ % max_frame_num;
    const std::int32_t poc = idr ? 0 : std::int32_t((frames_since_idr_ * 2) % (2 * max_frame_num));

    // This picture's syntax and the reference it leaves behind.
    vk_encode::StdReferenceListsInfo lists;
    // The list holds slot numbers, not frame numbers. The remaining entries get 0xFF, which the
    // standard header uses for no reference picture; left at 0 they would name slot 0.
    lists.RefPicList0[0] = std::uint8_t(last_slot_);
    for (std::size_t i = 1; i < 32; ++i) lists.RefPicList0[i] = 0xFF;
    for (auto& v : lists.RefPicList1) v = 0xFF;
    vk_encode::StdPictureInfo std_picture;
    std_picture.flags.IdrPicFlag = idr ? 1 : 0;
    // Each picture is a reference, since the next P picture is predicted from it.
    std_picture.flags.is_reference = 1;
    std_picture.idr_pic_id = std::uint16_t(idr_pic_id_);
    std_picture.primary_pic_type = idr ? STD_VIDEO_H264_PICTURE_TYPE_IDR : STD_VIDEO_H264_PICTURE_TYPE_P;
    std_picture.frame_num = frame_num;
    std_picture.PicOrderCnt = poc;
    std_picture.pRefLists = idr ? nullptr : &lists;
    vk_encode::StdSliceHeader slice;
    slice.slice_type = idr ? STD_VIDEO_H264_SLICE_TYPE_I : STD_VIDEO_H264_SLICE_TYPE_P;
    vk_encode::H264NaluSliceInfo nalu;
    nalu.pStdSliceHeader = &slice;
    vk_encode::H264PictureInfo h264_picture;
    h264_picture.naluSliceEntryCount = 1;
    h264_picture.pNaluSliceEntries = &nalu;
    h264_picture.pStdPictureInfo = &std_picture;

    // What the next picture will need to know about this one. It is kept as last_ref_ when the
    // picture has succeeded.
    vk_encode::StdReferenceInfo setup_ref;
    setup_ref.primary_pic_type = std_picture.primary_pic_type;
    setup_ref.FrameNum = frame_num;
    setup_ref.PicOrderCnt = poc;
    vk_encode::H264DpbSlotInfo setup_dpb;
    setup_dpb.pStdReferenceInfo = &setup_ref;
    auto setup_resource = picture(references_[setup_slot]);
    auto setup = vk_struct<VkVideoReferenceSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR);
    setup.pNext = &setup_dpb;
    setup.slotIndex = std::int32_t(setup_slot);
    setup.pPictureResource = &setup_resource;

    // Filled in for an IDR picture too, but then neither the coding scope nor the encode command
    // is given it.
    vk_encode::H264DpbSlotInfo last_dpb;
    last_dpb.pStdReferenceInfo = &last_ref_;
    auto last_resource = picture(references_[last_slot_]);
    auto last = vk_struct<VkVideoReferenceSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR);
    last.pNext = &last_dpb;
    last.slotIndex = std::int32_t(last_slot_);
    last.pPictureResource = &last_resource;

    // The coding scope names every slot it uses; the one being set up is
    // not yet active (slot index -1).
    std::array<VkVideoReferenceSlotInfoKHR, 2> bound{};
    std::uint32_t bound_count = 0;
    // For a P picture that writes slot 1, the scope lists slot 0 and then -1 with the picture to
    // be written; for an IDR it lists just the -1 entry. The encode command itself gets the real
    // index through setup.
    if (!idr) bound[bound_count++] = last;
    auto bound_setup = setup;
    bound_setup.slotIndex = -1;
    bound[bound_count++] = bound_setup;

    VK_TRY(vkResetCommandBuffer(encode_commands_, 0));
    auto begin_cmd = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin_cmd.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VK_TRY(vkBeginCommandBuffer(encode_commands_, &begin_cmd));
    // Needed once for each reference picture, before its first use. The undefined old layout
    // discards the contents, which is fine as nothing has been written yet.
    for (auto& ref : references_) {
      if (ref.layout != vk_encode::kLayoutEncodeDpb) {
        image_barrier(encode_commands_, ref.image, VK_IMAGE_LAYOUT_UNDEFINED, vk_encode::kLayoutEncodeDpb);
        ref.layout = vk_encode::kLayoutEncodeDpb;
      }
    }
    // A query must be reset before it is used again, and the reset has to stand outside the video
    // coding scope that begins below.
    vkCmdResetQueryPool(encode_commands_, query_pool_, 0, 1);
    auto begin = vk_struct<VkVideoBeginCodingInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR);
    // Once rate control has been set, each new scope must state the settings in force. Before the
    // first control command there are none to state, so the first scope gets a null chain.
    begin.pNext = controlled_ ? &rc_ : nullptr;
    begin.videoSession = session_;
    begin.videoSessionParameters = parameters_;
    begin.referenceSlotCount = bound_count;
    begin.pReferenceSlots = bound.data();
    fns_.begin_coding(encode_commands_, &begin);
    if (!controlled_) {
      // The first scope resets the session and sets rate control and quality.
      rc_.pNext = &h264_rc_;
      quality_.pNext = &rc_;
      auto control = vk_struct<VkVideoCodingControlInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR);
      // One control command carries everything: the chain leads from quality_ through rc_ to
      // h264_rc_, and each flag below covers one part of it.
      control.pNext = &quality_;
      control.flags =
          vk_encode::kControlReset | vk_encode::kControlRateControl | vk_encode::kControlQualityLevel;
      fns_.control_coding(encode_commands_, &control);
    }
    // The query encloses exactly one encode command, so its single result belongs to this picture.
    vkCmdBeginQuery(encode_commands_, query_pool_, 0, 0);
    vk_encode::EncodeInfo info;
    info.pNext = &h264_picture;
    info.dstBuffer = bitstream_->buffer;
    info.dstBufferRange = kVideoBitstreamBytes;
    info.srcPictureResource = picture(input_);
    info.pSetupReferenceSlot = &setup;
    info.referenceSlotCount = idr ? 0 : 1;
    info.pReferenceSlots = idr ? nullptr : &last;
    fns_.encode(encode_commands_, &info);
    vkCmdEndQuery(encode_commands_, query_pool_, 0);
    auto end = vk_struct<VkVideoEndCodingInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR);
    fns_.end_coding(encode_commands_, &end);
    VK_TRY(vkEndCommandBuffer(encode_commands_));

    KESTRUNE_TRY(submit_and_wait(d, device_->video_encode()->queue, encode_commands_));
    // Set after the submission has succeeded. If the first one fails, the next picture sends the
    // reset and the settings again.
    controlled_ = true;

    // Offset and size of what the encoder wrote, then its status.
    std::array<std::uint32_t, 3> feedback{};
    VK_TRY(vkGetQueryPoolResults(d, query_pool_, 0, 1, sizeof feedback, feedback.data(), sizeof feedback,
                                 VK_QUERY_RESULT_WAIT_BIT | VK_QUERY_RESULT_WITH_STATUS_BIT_KHR));
    if (static_cast<std::int32_t>(feedback[2]) < 0)
      return fail("the video encoder reported a failed picture");
    // Added in 64 bits, so that two large 32-bit values cannot wrap around and pass the test.
    if (std::uint64_t(feedback[0]) + feedback[1] > kVideoBitstreamBytes)
      return fail("encoded picture overran its buffer");
    const auto* data = static_cast<const std::uint8_t*>(bitstream_->mapped) + feedback[0];
    // From here on the new picture is the reference. The bytes are returned as a copy, because the
    // next picture overwrites the buffer.
    last_slot_ = setup_slot;
    last_ref_ = setup_ref;
    return std::vector<std::uint8_t>(data, data + feedback[1]);
  }

  // Declared first so that it is destroyed last, after the pictures and the buffer made from it.
  std::shared_ptr<GpuDevice> device_;
  EncoderParams params_;
  EncodeFns fns_;
  vk_encode::H264ProfileInfo h264_profile_;
  vk_encode::UsageInfo usage_;
  VkVideoProfileInfoKHR profile_{};
  VkVideoProfileListInfoKHR profile_list_{};
  VkExtent2D coded_{};
  VkVideoSessionKHR session_ = VK_NULL_HANDLE;
  std::vector<VkDeviceMemory> session_memory_;
  VkVideoSessionParametersKHR parameters_ = VK_NULL_HANDLE;
  std::vector<std::uint8_t> headers_;  // SPS and PPS, Annex B
  VideoPicture input_;
  std::array<VideoPicture, 2> references_;
  std::shared_ptr<HostBuffer> bitstream_;
  VkQueryPool query_pool_ = VK_NULL_HANDLE;
  VkCommandPool encode_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer encode_commands_ = VK_NULL_HANDLE;
  vk_encode::RateControlLayerInfo rc_layer_;
  vk_encode::H264RateControlInfo h264_rc_;
  vk_encode::RateControlInfo rc_;
  vk_encode::QualityLevelInfo quality_;
  bool controlled_ = false;
  std::uint32_t frames_since_idr_ = 0;
  std::uint32_t idr_pic_id_ = 0;
  std::uint32_t last_slot_ = 0;
  vk_encode::StdReferenceInfo last_ref_;
};

}  // namespace

// Describes the stream the encoder really makes: whole frames, 4:2:0, one reference and no
// reordering. Fields not set stay 0, including the set's id, and encoder_pps leaves its ids at 0
// too, so the pair belongs together.
StdVideoH264SequenceParameterSet encoder_sps(const EncoderParams& params) {
  const std::uint32_t coded_w = align16(params.width), coded_h = align16(params.height);
  StdVideoH264SequenceParameterSet sps{};
  sps.flags.direct_8x8_inference_flag = 1;
  sps.flags.frame_mbs_only_flag = 1;
  sps.profile_idc = static_cast<StdVideoH264ProfileIdc>(std_profile(params.profile));
  // Marks a Baseline stream as also keeping to the Main profile's limits, so decoders without full
  // Baseline support can accept it.
  sps.flags.constraint_set1_flag = params.profile == H264Profile::Baseline ? 1 : 0;
  // The coded size decides: 1920x1080 is coded as 1920x1088, which equals the limit and stays at
  // level 4.2, while 2560x1440 goes to 5.1. The same holds for portrait, as 1088x1920 has the same
  // area.
  sps.level_idc =
      coded_w * coded_h > 1920u * 1088u ? STD_VIDEO_H264_LEVEL_IDC_5_1 : STD_VIDEO_H264_LEVEL_IDC_4_2;
  sps.chroma_format_idc = STD_VIDEO_H264_CHROMA_FORMAT_IDC_420;
  sps.log2_max_frame_num_minus4 = kLog2MaxFrameNum - 4;
  // Order counts follow decoding order: no B pictures, nothing to reorder.
  sps.pic_order_cnt_type = STD_VIDEO_H264_POC_TYPE_2;
  // Tells a decoder to keep one frame, the one the next P picture refers to. The encoder's second
  // picture is just the one being written.
  sps.max_num_ref_frames = 1;
  // Counted in macroblocks less one: 1920x1088 gives 119 and 67. With frames only, a map unit is
  // one macroblock row.
  sps.pic_width_in_mbs_minus1 = coded_w / 16 - 1;
  sps.pic_height_in_map_units_minus1 = coded_h / 16 - 1;
  if (coded_w != params.width || coded_h != params.height) {
    // Crop units of 4:2:0 frames are two samples.
    sps.flags.frame_cropping_flag = 1;
    // The padding sits at the right and bottom, so left and top stay 0. For 1080 lines coded as
    // 1088 the bottom offset is 8 / 2 = 4.
    sps.frame_crop_right_offset = (coded_w - params.width) / 2;
    sps.frame_crop_bottom_offset = (coded_h - params.height) / 2;
  }
  return sps;
}

// Turns on what the profile allows: Baseline has no arithmetic coding, and the 8x8 transform needs
// High. The fields left at 0 mean one reference by default and an initial quantiser of 26.
StdVideoH264PictureParameterSet encoder_pps(const EncoderParams& params) {
  StdVideoH264PictureParameterSet pps{};
  pps.flags.entropy_coding_mode_flag = params.profile == H264Profile::Baseline ? 0 : 1;
  pps.flags.transform_8x8_mode_flag = params.profile == H264Profile::High ? 1 : 0;
  pps.flags.deblocking_filter_control_present_flag = 1;
  pps.weighted_bipred_idc = STD_VIDEO_H264_WEIGHTED_BIPRED_IDC_DEFAULT;
  return pps;
}

Result<std::unique_ptr<EncoderSession>> create_vulkan_encoder(std::shared_ptr<GpuDevice> device,
                                                              const EncoderParams& params) {
  return VulkanH264Encoder::create(std::move(device), params);
}

}  // namespace kestrune::screenshare::gpu
