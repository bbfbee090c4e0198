// The Vulkan Video H.264 decode session. The driver decodes slice data; the
// stream parser (h264_syntax_stream) hands over each picture with its
// parameter sets, first slice header and order counts, the reference marking
// (h264_syntax_refs) says which frames stay referenced; here the sets go to
// the driver, DPB slots are chosen and each decoded picture comes out as
// NV12 planes in output order (h264_syntax_dpb).

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "screenshare/gpu_internal.hpp"
#include "screenshare/gpu_video_session.hpp"
#include "screenshare/h264_syntax.hpp"
#include "screenshare/h264_syntax_dpb.hpp"
#include "screenshare/h264_syntax_refs.hpp"
#include "screenshare/h264_syntax_stream.hpp"

namespace kestrune::screenshare::gpu {

namespace {

// Sixteen reference frames, the most H.264 lets a stream keep, plus the picture being decoded.
// ensure_session asks for no more slots than this, whatever the stream declares.
constexpr std::uint32_t kMaxSlots = 17;

struct DecodeFns : VideoSessionFns {
  PFN_vkCmdDecodeVideoKHR decode = nullptr;

  // Fails unless each command was found, so code that runs after set_up can call through fns_
  // without testing pointers. The shared session commands are copied into the base part first,
  // then the decode command is filled in.
  static Result<DecodeFns> load(VkDevice d) {
    auto session = VideoSessionFns::load(d);
    auto decode = device_fn<PFN_vkCmdDecodeVideoKHR>(d, "vkCmdDecodeVideoKHR");
    if (!session || !decode) return fail("the device lacks the Vulkan Video decode commands");
    DecodeFns f{*session};
    f.decode = decode;
    return f;
  }
};

// Returns the lists by value; to_std stores them beside the parameter set that points at them. The
// two masks carry one bit per list, telling the driver which lists were sent and which fall back
// to the default matrix.
StdVideoH264ScalingLists std_scaling(const h264::ScalingLists& s) {
  StdVideoH264ScalingLists out{};
  out.scaling_list_present_mask = s.present;
  out.use_default_scaling_matrix_mask = s.use_default;
  for (std::size_t i = 0; i < 6; ++i) {
    std::copy(s.list_4x4[i].begin(), s.list_4x4[i].end(), out.ScalingList4x4[i]);
  }
  for (std::size_t i = 0; i < 6; ++i) {
    std::copy(s.list_8x8[i].begin(), s.list_8x8[i].end(), out.ScalingList8x8[i]);
  }
  return out;
}

// One access unit at a time runs through decode(): the parser, the session check, the parameter
// sets, a free slot, one decode submission, a copy to textures, reference marking, then output
// ordering. Both submissions are waited for, which is why a single command buffer and a single
// bitstream buffer are enough. A reference frame's id is its index in slots_, and that number is
// the sole link between references_ and the pictures. Nothing here locks, so calls must not
// overlap.
class VulkanH264Decoder final : public DecoderSession {
 public:
  // The constructor cannot report an error, so the steps that can fail are in set_up. When it
  // fails, the half-built decoder is destroyed on return, so the destructor has to cope with
  // handles that are still null.
  static Result<std::unique_ptr<DecoderSession>> create(std::shared_ptr<GpuDevice> device) {
    auto dec = std::unique_ptr<VulkanH264Decoder>(new VulkanH264Decoder(std::move(device)));
    KESTRUNE_TRY(dec->set_up());
    return std::unique_ptr<DecoderSession>(std::move(dec));
  }

  // Waits for the device first, because objects in use by a queue must not be destroyed. The
  // command buffer needs no call of its own: it is freed with its pool.
  ~VulkanH264Decoder() override {
    VkDevice d = device_->handle();
    vkDeviceWaitIdle(d);
    release_session();
    if (pool_) vkDestroyCommandPool(d, pool_, nullptr);
  }

  // Input from which the parser yields no picture gives an empty list, not an error. Even with a
  // picture, the frames returned are the ones now due in output order, so they need not include
  // the one just decoded.
  Result<std::vector<DecodedFrame>> decode(std::span<const std::uint8_t> access_unit) override {
    auto picture = KESTRUNE_TRY(parser_.parse(access_unit));
    if (!picture) return std::vector<DecodedFrame>{};
    return decode_picture(*picture);
  }

 private:
  explicit VulkanH264Decoder(std::shared_ptr<GpuDevice> device) : device_(std::move(device)) {
    // Builds the chain profile_list_ to profile_ to h264_profile_ out of members, since sessions,
    // pictures and bitstream buffers made much later must all name the same profile. The chain
    // holds addresses inside this object, so the decoder must stay where it was allocated.
    h264_profile_ =
        vk_struct<VkVideoDecodeH264ProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PROFILE_INFO_KHR);
    h264_profile_.stdProfileIdc = STD_VIDEO_H264_PROFILE_IDC_HIGH;
    // Progressive layout agrees with decode_picture, which refuses field pictures.
    h264_profile_.pictureLayout = VK_VIDEO_DECODE_H264_PICTURE_LAYOUT_PROGRESSIVE_KHR;
    profile_ = vk_struct<VkVideoProfileInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_INFO_KHR);
    profile_.pNext = &h264_profile_;
    profile_.videoCodecOperation = VK_VIDEO_CODEC_OPERATION_DECODE_H264_BIT_KHR;
    profile_.chromaSubsampling = VK_VIDEO_CHROMA_SUBSAMPLING_420_BIT_KHR;
    profile_.lumaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    profile_.chromaBitDepth = VK_VIDEO_COMPONENT_BIT_DEPTH_8_BIT_KHR;
    profile_list_ = vk_struct<VkVideoProfileListInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PROFILE_LIST_INFO_KHR);
    profile_list_.profileCount = 1;
    profile_list_.pProfiles = &profile_;
  }

  Result<void> set_up() {
    VkDevice d = device_->handle();
    fns_ = KESTRUNE_TRY(DecodeFns::load(d));
    // This command works on a physical device, so it is looked up through the instance and not
    // with the device's own commands.
    auto get_caps = reinterpret_cast<PFN_vkGetPhysicalDeviceVideoCapabilitiesKHR>(
        vkGetInstanceProcAddr(device_->instance()->handle(), "vkGetPhysicalDeviceVideoCapabilitiesKHR"));
    if (!get_caps) return fail("the instance lacks the Vulkan Video capability query");
    auto h264_caps =
        vk_struct<VkVideoDecodeH264CapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_CAPABILITIES_KHR);
    auto decode_caps =
        vk_struct<VkVideoDecodeCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_CAPABILITIES_KHR);
    // The driver fills the whole chain in one call: the general limits in caps_, the decode flags,
    // then the H.264 part.
    decode_caps.pNext = &h264_caps;
    caps_ = vk_struct<VkVideoCapabilitiesKHR>(VK_STRUCTURE_TYPE_VIDEO_CAPABILITIES_KHR);
    caps_.pNext = &decode_caps;
    VK_TRY(get_caps(device_->adapter(), &profile_, &caps_));
    // The chained structures are locals of this function while caps_ lives as long as the decoder,
    // so the link is cut before it can dangle.
    caps_.pNext = nullptr;
    // The rest of the class relies on this mode: a slot's picture is both the decode destination
    // and the reference left behind. A driver without it would need a second set of images, so
    // creation stops here.
    if (!(decode_caps.flags & VK_VIDEO_DECODE_CAPABILITY_DPB_AND_OUTPUT_COINCIDE_BIT_KHR)) {
      return fail("this decoder needs a separate output picture, which is not supported");
    }
    return create_command_buffer(d, device_->video_decode()->family, pool_, commands_);
  }

  // The picture's parameter sets, for the driver's parameters object when
  // they are new or changed.
  void keep_parameter_sets(const h264::Sps& sps, const h264::Pps& pps) {
    // An empty entry compares unequal to a set, so the first set with an id is stored in the same
    // way as a changed one. An identical set sent again leaves the driver's parameters object
    // alone. The id is the array index: 0 to 31 for an SPS, 0 to 255 for a PPS.
    if (known_sps_[sps.id] != sps) {
      known_sps_[sps.id] = sps;
      std_sps_[sps.id] = to_std(sps);
      parameters_stale_ = true;
    }
    if (known_pps_[pps.id] != pps) {
      known_pps_[pps.id] = pps;
      std_pps_[pps.id] = to_std(pps);
      parameters_stale_ = true;
    }
  }

  // The caller must have waited for the device to go idle. The parameters object goes before the
  // session it was made from, and the memory after the session bound to it. Handles are nulled so
  // that a second call, such as the destructor's, does nothing harmful. The parameter set tables
  // stay, ready for the next session.
  void release_session() {
    VkDevice d = device_->handle();
    if (parameters_) fns_.destroy_parameters(d, parameters_, nullptr);
    parameters_ = VK_NULL_HANDLE;
    if (session_) fns_.destroy_session(d, session_, nullptr);
    session_ = VK_NULL_HANDLE;
    for (VkDeviceMemory m : session_memory_) vkFreeMemory(d, m, nullptr);
    session_memory_.clear();
    slots_.clear();
    bitstream_.reset();
    // Reference ids are indices into slots_, which is now empty, so marks kept from the old
    // session would name pictures that are gone.
    references_ = h264::ReferenceMarking{};
  }

  // A session for this stream's size and buffer, made when the first
  // picture of a new sequence arrives.
  Result<void> ensure_session(const h264::Sps& sps) {
    const VkExtent2D extent{sps.coded_width(), sps.coded_height()};
    // Room for the frames the stream keeps plus the one being decoded, capped by our limit and the
    // driver's. With dpb_frames() of 4 and a driver limit of 16 this is min(17, min(5, 16)) = 5.
    const std::uint32_t slots = std::min(kMaxSlots, std::min(sps.dpb_frames() + 1, caps_.maxDpbSlots));
    // A session with more slots than needed is kept: at an unchanged size, going from 5 slots to 3
    // reuses it, while going from 3 to 5 builds a new one. Building a new one also drops the held
    // references.
    if (session_ && extent.width == extent_.width && extent.height == extent_.height &&
        slots <= slots_.size()) {
      return {};
    }
    // Tested before anything is released, so a refused size leaves the current session in place.
    if (extent.width > caps_.maxCodedExtent.width || extent.height > caps_.maxCodedExtent.height ||
        extent.width < caps_.minCodedExtent.width || extent.height < caps_.minCodedExtent.height) {
      return fail(fmt::format("{}x{} is outside what the decoder accepts", extent.width, extent.height));
    }
    vkDeviceWaitIdle(device_->handle());
    release_session();
    extent_ = extent;
    VkDevice d = device_->handle();
    auto session = vk_struct<VkVideoSessionCreateInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_SESSION_CREATE_INFO_KHR);
    session.queueFamilyIndex = device_->video_decode()->family;
    session.pVideoProfile = &profile_;
    session.pictureFormat = kVideoPictureFormat;
    session.maxCodedExtent = extent;
    session.referencePictureFormat = kVideoPictureFormat;
    session.maxDpbSlots = slots;
    // One slot is taken by the picture being written, so at most the others can be references: 5
    // slots allow 4, or fewer if the driver's own limit is lower.
    session.maxActiveReferencePictures = std::min(slots - 1, caps_.maxActiveReferencePictures);
    session.pStdHeaderVersion = &caps_.stdHeaderVersion;
    VK_TRY(fns_.create_session(d, &session, nullptr, &session_));
    KESTRUNE_TRY(bind_session_memory());
    slots_.resize(slots);
    for (auto& s : slots_) KESTRUNE_TRY(create_slot(s));
    KESTRUNE_TRY(create_bitstream());
    // A new session must be reset before it decodes, which the next coding scope does. The
    // parameters object went with the old session, so it has to be built again even if no
    // parameter set changed.
    reset_pending_ = true;
    parameters_stale_ = true;
    output_.set_reorder_depth(sps.reorder_depth());
    return {};
  }

  Result<void> bind_session_memory() {
    return bind_video_session_memory(device_->handle(), device_->adapter(), session_,
                                     fns_.memory_requirements, fns_.bind_memory, session_memory_);
  }

  Result<void> create_slot(VideoPicture& s) {
    // Decoded in place, then copied out as NV12 planes on the graphics queue.
    return create_video_picture(*device_, profile_list_, extent_,
                                VK_IMAGE_USAGE_VIDEO_DECODE_DPB_BIT_KHR |
                                    VK_IMAGE_USAGE_VIDEO_DECODE_DST_BIT_KHR | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                device_->video_decode()->family, s);
  }

  Result<void> create_bitstream() {
    bitstream_ = KESTRUNE_TRY(
        create_bitstream_buffer(device_, profile_list_, VK_BUFFER_USAGE_VIDEO_DECODE_SRC_BIT_KHR));
    return {};
  }

  // Every parameter set the stream has sent, in one parameters object.
  Result<void> refresh_parameters() {
    if (!parameters_stale_ && parameters_) return {};
    std::vector<StdVideoH264SequenceParameterSet> sps;
    std::vector<StdVideoH264PictureParameterSet> pps;
    // The structures are copied, but the pointers inside them still lead to scaling lists and
    // offsets owned by std_sps_ and std_pps_. Those entries must therefore stay untouched until
    // create_parameters has returned.
    for (const auto& s : std_sps_) {
      if (s) sps.push_back(s->sps);
    }
    for (const auto& p : std_pps_) {
      if (p) pps.push_back(p->pps);
    }
    auto add = vk_struct<VkVideoDecodeH264SessionParametersAddInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_ADD_INFO_KHR);
    add.stdSPSCount = std::uint32_t(sps.size());
    add.pStdSPSs = sps.data();
    add.stdPPSCount = std::uint32_t(pps.size());
    add.pStdPPSs = pps.data();
    auto h264 = vk_struct<VkVideoDecodeH264SessionParametersCreateInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_SESSION_PARAMETERS_CREATE_INFO_KHR);
    // The capacity is exactly the number of sets, because a later set replaces the whole object
    // and is never added to this one.
    h264.maxStdSPSCount = std::uint32_t(sps.size());
    h264.maxStdPPSCount = std::uint32_t(pps.size());
    h264.pParametersAddInfo = &add;
    auto info = vk_struct<VkVideoSessionParametersCreateInfoKHR>(
        VK_STRUCTURE_TYPE_VIDEO_SESSION_PARAMETERS_CREATE_INFO_KHR);
    info.pNext = &h264;
    info.videoSession = session_;
    // The new object is made before the old one is destroyed. If that fails, the old one stays and
    // the stale flag remains set, so the next picture tries again. Destroying the old one is
    // allowed because each decode submission was waited for.
    VkVideoSessionParametersKHR fresh = VK_NULL_HANDLE;
    VK_TRY(fns_.create_parameters(device_->handle(), &info, nullptr, &fresh));
    if (parameters_) fns_.destroy_parameters(device_->handle(), parameters_, nullptr);
    parameters_ = fresh;
    parameters_stale_ = false;
    return {};
  }

  // A slot is free when no held reference has its index as id, and the lowest such index wins:
  // with three slots and references in 0 and 2 this returns 1. There is no other record of use, so
  // a slot becomes free the moment references_ lets go of its frame. Returns nothing when
  // references hold them all.
  std::optional<std::uint32_t> free_slot() const {
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
      const auto& held = references_.references();
      if (std::none_of(held.begin(), held.end(), [&](const h264::ReferenceFrame& r) { return r.id == i; })) {
        return i;
      }
    }
    return std::nullopt;
  }

  Result<std::vector<DecodedFrame>> decode_picture(const h264::ParsedPicture& picture) {
    const h264::SliceHeader& first = picture.slice;
    const h264::Sps* sps = &picture.sps;
    const h264::Pps* pps = &picture.pps;
    const auto& slices = picture.slices;
    const auto& poc = picture.poc;
    if (first.field_pic) return fail("interlaced (field) H.264 pictures are not supported");
    // The order matters: ensure_session can drop the references and mark the parameters stale, so
    // it runs before the refresh and before a slot is looked for. keep_parameter_sets must come
    // before the refresh, or the picture would name a set the driver has not been given.
    KESTRUNE_TRY(ensure_session(*sps));
    keep_parameter_sets(*sps, *pps);
    KESTRUNE_TRY(refresh_parameters());
    // An IDR picture refers to nothing; the slots of the frames it drops
    // are free once it is marked.
    auto slot = free_slot();
    if (!slot) return fail("no free decoded picture slot: the stream keeps more references than it declared");

    // The slices, each behind a start code, at the buffer's required alignment.
    std::vector<std::uint32_t> offsets;
    VkDeviceSize used = 0;
    auto* data = static_cast<std::uint8_t*>(bitstream_->mapped);
    static constexpr std::uint8_t kStart[3] = {0, 0, 1};
    for (auto nal : slices) {
      // The room is tested before each write and counts the three start code bytes. Offsets point
      // at the start code, not at the NAL unit behind it: slices of 100 and 50 bytes get offsets 0
      // and 103 and leave used at 156.
      if (used + 3 + nal.size() > kVideoBitstreamBytes)
        return fail("access unit larger than the bitstream buffer");
      offsets.push_back(std::uint32_t(used));
      std::memcpy(data + used, kStart, 3);
      std::memcpy(data + used + 3, nal.data(), nal.size());
      used += 3 + nal.size();
    }
    // An alignment of 0 is raised to 1, which keeps the division valid. With 1000 bytes used and
    // an alignment of 256, range becomes 1255 / 256 * 256 = 1024, and the 24 bytes between are
    // zeroed so the driver does not read leftovers of an earlier picture.
    const VkDeviceSize align = std::max<VkDeviceSize>(caps_.minBitstreamBufferSizeAlignment, 1);
    const VkDeviceSize range = (used + align - 1) / align * align;
    std::memset(data + used, 0, range - used);

    StdVideoDecodeH264PictureInfo std_picture{};
    std_picture.flags.is_intra =
        first.slice_type == h264::SliceType::i || first.slice_type == h264::SliceType::si;
    std_picture.flags.IdrPicFlag = first.idr();
    std_picture.flags.is_reference = first.nal.ref_idc != 0;
    // These ids pick the sets out of the parameters object, so they must be ids that
    // keep_parameter_sets has stored.
    std_picture.seq_parameter_set_id = std::uint8_t(sps->id);
    std_picture.pic_parameter_set_id = std::uint8_t(pps->id);
    std_picture.frame_num = std::uint16_t(first.frame_num);
    std_picture.idr_pic_id = std::uint16_t(first.idr_pic_id);
    std_picture.PicOrderCnt[0] = poc.top;
    std_picture.PicOrderCnt[1] = poc.bottom;
    auto h264_picture =
        vk_struct<VkVideoDecodeH264PictureInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_PICTURE_INFO_KHR);
    h264_picture.pStdPictureInfo = &std_picture;
    h264_picture.sliceCount = std::uint32_t(offsets.size());
    h264_picture.pSliceOffsets = offsets.data();

    // The references this picture may use, and the slot it decodes into.
    static const std::vector<h264::ReferenceFrame> none;
    // references_ may still hold frames when an IDR picture arrives, since they are dropped by
    // mark() after decoding. Taking the empty list here keeps them out of the picture's
    // references.
    const auto& held = first.idr() ? none : references_.references();
    const std::size_t n = held.size();
    // Entries 0 to n-1 describe the references and entry n the current picture. The arrays point
    // into one another, so they get their full size here; growing one later would leave the others
    // with dangling pointers.
    std::vector<StdVideoDecodeH264ReferenceInfo> ref_infos(n + 1);
    std::vector<VkVideoDecodeH264DpbSlotInfoKHR> dpb_infos(
        n + 1,
        vk_struct<VkVideoDecodeH264DpbSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_H264_DPB_SLOT_INFO_KHR));
    std::vector<VkVideoPictureResourceInfoKHR> resources(
        n + 1, vk_struct<VkVideoPictureResourceInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_PICTURE_RESOURCE_INFO_KHR));
    std::vector<VkVideoReferenceSlotInfoKHR> refs(
        n + 1, vk_struct<VkVideoReferenceSlotInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_REFERENCE_SLOT_INFO_KHR));
    // Here i is the position in the arrays and s the slot in slots_. They differ as soon as the
    // held slots are not 0, 1, 2 in order.
    auto fill = [&](std::size_t i, std::uint32_t s, std::uint32_t frame_num, std::int32_t top,
                    std::int32_t bottom, bool long_term) {
      ref_infos[i].flags.used_for_long_term_reference = long_term;
      ref_infos[i].FrameNum = std::uint16_t(frame_num);
      ref_infos[i].PicOrderCnt[0] = top;
      ref_infos[i].PicOrderCnt[1] = bottom;
      dpb_infos[i].pStdReferenceInfo = &ref_infos[i];
      resources[i].codedExtent = extent_;
      resources[i].imageViewBinding = slots_[s].view;
      refs[i].pNext = &dpb_infos[i];
      refs[i].slotIndex = std::int32_t(s);
      refs[i].pPictureResource = &resources[i];
    };
    for (std::size_t i = 0; i < n; ++i) {
      const auto& r = held[i];
      // A long-term reference is identified by its long-term frame index, which travels in the
      // same FrameNum field that carries frame_num for a short-term one.
      fill(i, r.id, r.long_term ? r.long_term_frame_idx : r.frame_num, r.top_poc, r.bottom_poc, r.long_term);
    }
    fill(n, *slot, first.frame_num, poc.top, poc.bottom, first.long_term_reference);
    // The same entries are used three ways. With references in slots 0 and 2 and decoding into
    // slot 1, the coding scope gets 0, 2 and -1, the decode command gets 0 and 2 as references,
    // and setup keeps the real index 1. The copy is taken before the index is changed, as setup is
    // what makes slot 1 active.
    auto setup = refs[n];
    std::vector<VkVideoReferenceSlotInfoKHR> bound(refs.begin(), refs.end());
    bound[n].slotIndex = -1;  // being set up: not yet active

    VkDevice d = device_->handle();
    VK_TRY(vkResetCommandBuffer(commands_, 0));
    auto begin_cmd = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin_cmd.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VK_TRY(vkBeginCommandBuffer(commands_, &begin_cmd));
    // Pictures of a new session start in the undefined layout, so the first decode moves them all.
    // Later pictures skip this, because copy_out puts the layout back.
    for (auto& s : slots_) {
      if (s.layout != VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR) {
        image_barrier(commands_, s.image, s.layout, VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR);
        s.layout = VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR;
      }
    }
    auto begin = vk_struct<VkVideoBeginCodingInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_BEGIN_CODING_INFO_KHR);
    begin.videoSession = session_;
    begin.videoSessionParameters = parameters_;
    begin.referenceSlotCount = std::uint32_t(bound.size());
    begin.pReferenceSlots = bound.data();
    fns_.begin_coding(commands_, &begin);
    // A reset also deactivates the session's slots, so it is done for the first picture of a
    // session and not again, or later pictures would lose their references.
    if (reset_pending_) {
      auto control = vk_struct<VkVideoCodingControlInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_CODING_CONTROL_INFO_KHR);
      control.flags = VK_VIDEO_CODING_CONTROL_RESET_BIT_KHR;
      fns_.control_coding(commands_, &control);
      reset_pending_ = false;
    }
    auto info = vk_struct<VkVideoDecodeInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_DECODE_INFO_KHR);
    info.pNext = &h264_picture;
    info.srcBuffer = bitstream_->buffer;
    info.srcBufferOffset = 0;
    info.srcBufferRange = range;
    // Destination and setup slot name the same image, as the coinciding mode checked in set_up
    // demands.
    info.dstPictureResource = resources[n];
    info.pSetupReferenceSlot = &setup;
    info.referenceSlotCount = std::uint32_t(n);
    info.pReferenceSlots = n ? refs.data() : nullptr;
    fns_.decode(commands_, &info);
    auto end = vk_struct<VkVideoEndCodingInfoKHR>(VK_STRUCTURE_TYPE_VIDEO_END_CODING_INFO_KHR);
    fns_.end_coding(commands_, &end);
    VK_TRY(vkEndCommandBuffer(commands_));
    // Waiting here lets the next picture overwrite the bitstream and the command buffer, and lets
    // the copy on the graphics queue follow without a semaphore.
    KESTRUNE_TRY(submit_and_wait(d, device_->video_decode()->queue, commands_));

    // Out as NV12 planes, cropped, before the slot can be reused.
    auto frame = KESTRUNE_TRY(copy_out(*slot, *sps));
    // Marking comes after decoding because the held list had to describe the frames before this
    // one. The slot index is handed over as the frame's id; if the picture is not kept as a
    // reference, free_slot may give the slot out again at once.
    KESTRUNE_TRY(references_.mark(*sps, first, poc, *slot));
    // Order counts start over at an IDR picture or a memory reset, so counts on either side cannot
    // be compared. The flags tell the output stage where that happens.
    const h264::DecodedPictureInfo order{poc.output, first.idr(), first.no_output_of_prior_pics,
                                         first.has_memory_reset()};
    return output_.push(order, std::move(frame));
  }

  // The texture has the cropped size, while the slot has the coded size in whole macroblocks: a
  // 1920x1080 stream is decoded into 1920x1088. Copying gives the frame storage of its own,
  // independent of the slot.
  Result<DecodedFrame> copy_out(std::uint32_t slot, const h264::Sps& sps) {
    const std::uint32_t w = sps.width(), h = sps.height();
    auto texture = KESTRUNE_TRY(create_nv12_texture(device_, w, h, "vulkan decoded nv12"));
    // The cropping window's offset, in luma samples (4:2:0 frames: 2 each way).
    const std::int32_t x0 = std::int32_t(sps.crop_left * 2), y0 = std::int32_t(sps.crop_top * 2);
    auto rec = KESTRUNE_TRY(Recorder::begin(device_));
    image_barrier(rec.commands(), slots_[slot].image, VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    rec.transition(*texture.luma, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    rec.transition(*texture.chroma, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    std::array<VkImageCopy, 2> regions{};
    regions[0].srcSubresource = {VK_IMAGE_ASPECT_PLANE_0_BIT, 0, 0, 1};
    regions[0].srcOffset = {x0, y0, 0};
    regions[0].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    regions[0].extent = {w, h, 1};
    // Plane 1 has half the resolution both ways and takes offsets in its own samples: crop_left of
    // 4 gives x0 = 8 for luma and 4 for chroma.
    regions[1].srcSubresource = {VK_IMAGE_ASPECT_PLANE_1_BIT, 0, 0, 1};
    regions[1].srcOffset = {x0 / 2, y0 / 2, 0};
    regions[1].dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    regions[1].extent = {texture.chroma->width(), texture.chroma->height(), 1};
    vkCmdCopyImage(rec.commands(), slots_[slot].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   texture.luma->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &regions[0]);
    vkCmdCopyImage(rec.commands(), slots_[slot].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                   texture.chroma->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &regions[1]);
    // The slot's layout field is not touched here and still says decode layout. This barrier makes
    // that true again; without it the next decode would skip a transition it needs.
    image_barrier(rec.commands(), slots_[slot].image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                  VK_IMAGE_LAYOUT_VIDEO_DECODE_DPB_KHR);
    rec.transition(*texture.luma, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    rec.transition(*texture.chroma, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // After the wait the textures are ready to sample and the slot may be decoded into again.
    auto done = KESTRUNE_TRY(std::move(rec).submit());
    KESTRUNE_TRY(done.wait());
    return DecodedFrame{std::move(texture), w, h};
  }

  // Declared first and so destroyed last, after the members that were made from it.
  std::shared_ptr<GpuDevice> device_;
  DecodeFns fns_;
  VkVideoDecodeH264ProfileInfoKHR h264_profile_{};
  VkVideoProfileInfoKHR profile_{};
  VkVideoProfileListInfoKHR profile_list_{};
  VkVideoCapabilitiesKHR caps_{};
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkVideoSessionKHR session_ = VK_NULL_HANDLE;
  std::vector<VkDeviceMemory> session_memory_;
  VkVideoSessionParametersKHR parameters_ = VK_NULL_HANDLE;
  bool parameters_stale_ = true;
  bool reset_pending_ = true;
  VkExtent2D extent_{};
  std::vector<VideoPicture> slots_;
  std::shared_ptr<HostBuffer> bitstream_;
  h264::StreamParser parser_;
  std::array<std::optional<h264::Sps>, 32> known_sps_;
  std::array<std::optional<h264::Pps>, 256> known_pps_;
  // Held on the heap so that their addresses stay fixed: the driver structure in each one points
  // at scaling lists and offsets stored next to it.
  std::array<std::unique_ptr<StdSps>, 32> std_sps_;
  std::array<std::unique_ptr<StdPps>, 256> std_pps_;
  h264::ReferenceMarking references_;
  // Frames waiting here own their textures, so they outlive a change of session and its slots.
  h264::Dpb<DecodedFrame> output_;
};

}  // namespace

std::unique_ptr<StdSps> to_std(const h264::Sps& s) {
  auto out = std::make_unique<StdSps>();
  auto& v = out->sps;
  // The flags come as one byte with set 0 in the top bit: 0x40 sets constraint_set1_flag and no
  // other.
  v.flags.constraint_set0_flag = (s.constraint_flags >> 7) & 1;
  v.flags.constraint_set1_flag = (s.constraint_flags >> 6) & 1;
  v.flags.constraint_set2_flag = (s.constraint_flags >> 5) & 1;
  v.flags.constraint_set3_flag = (s.constraint_flags >> 4) & 1;
  v.flags.constraint_set4_flag = (s.constraint_flags >> 3) & 1;
  v.flags.constraint_set5_flag = (s.constraint_flags >> 2) & 1;
  v.flags.direct_8x8_inference_flag = s.direct_8x8_inference;
  v.flags.mb_adaptive_frame_field_flag = s.mb_adaptive_frame_field;
  v.flags.frame_mbs_only_flag = s.frame_mbs_only;
  v.flags.delta_pic_order_always_zero_flag = s.delta_pic_order_always_zero;
  v.flags.separate_colour_plane_flag = s.separate_colour_plane;
  v.flags.gaps_in_frame_num_value_allowed_flag = s.gaps_in_frame_num_allowed;
  v.flags.qpprime_y_zero_transform_bypass_flag = s.qpprime_y_zero_transform_bypass;
  v.flags.frame_cropping_flag = s.frame_cropping;
  v.flags.seq_scaling_matrix_present_flag = s.scaling_matrix_present;
  v.profile_idc = static_cast<StdVideoH264ProfileIdc>(s.profile_idc);
  // The level enumeration counts levels in order: 1.0, 1.1, ... 6.2.
  static constexpr std::array<std::uint8_t, 20> levels{10, 11, 12, 13, 20, 21, 22, 30, 31, 32,
                                                       40, 41, 42, 50, 51, 52, 60, 61, 62, 0};
  // The last entry stands for not found and is left out of the search. A level_idc of 31 is found
  // at index 8; a value not in the table becomes 15, the index of level 5.2.
  auto level = std::find(levels.begin(), levels.end() - 1, s.level_idc);
  v.level_idc = static_cast<StdVideoH264LevelIdc>(level == levels.end() - 1 ? 15 : level - levels.begin());
  v.chroma_format_idc = static_cast<StdVideoH264ChromaFormatIdc>(s.chroma_format_idc);
  v.seq_parameter_set_id = std::uint8_t(s.id);
  // The driver takes these fields as the syntax codes them, less their smallest value: 8-bit
  // samples give 0, and a log2_max_frame_num of 16 gives 12.
  v.bit_depth_luma_minus8 = std::uint8_t(s.bit_depth_luma - 8);
  v.bit_depth_chroma_minus8 = std::uint8_t(s.bit_depth_chroma - 8);
  v.log2_max_frame_num_minus4 = std::uint8_t(s.log2_max_frame_num - 4);
  v.pic_order_cnt_type = static_cast<StdVideoH264PocType>(s.pic_order_cnt_type);
  v.offset_for_non_ref_pic = s.offset_for_non_ref_pic;
  v.offset_for_top_to_bottom_field = s.offset_for_top_to_bottom_field;
  v.log2_max_pic_order_cnt_lsb_minus4 = std::uint8_t(s.log2_max_pic_order_cnt_lsb - 4);
  v.num_ref_frames_in_pic_order_cnt_cycle = std::uint8_t(s.offset_for_ref_frame.size());
  v.max_num_ref_frames = std::uint8_t(s.max_num_ref_frames);
  v.pic_width_in_mbs_minus1 = s.pic_width_in_mbs - 1;
  v.pic_height_in_map_units_minus1 = s.pic_height_in_map_units - 1;
  v.frame_crop_left_offset = s.crop_left;
  v.frame_crop_right_offset = s.crop_right;
  v.frame_crop_top_offset = s.crop_top;
  v.frame_crop_bottom_offset = s.crop_bottom;
  // The offsets are copied first so that the pointer leads to this object's own copy and not into
  // the parsed set.
  out->offsets = s.offset_for_ref_frame;
  v.pOffsetForRefFrame = out->offsets.empty() ? nullptr : out->offsets.data();
  out->scaling = std_scaling(s.scaling);
  // The pointer is null unless the set carries lists, in step with the present flag above.
  v.pScalingLists = s.scaling_matrix_present ? &out->scaling : nullptr;
  return out;
}

// The same ownership as for the SPS: the result must stay alive and in place while a copy of its
// pps is in use, as that copy points at the scaling lists here.
std::unique_ptr<StdPps> to_std(const h264::Pps& p) {
  auto out = std::make_unique<StdPps>();
  auto& v = out->pps;
  v.flags.transform_8x8_mode_flag = p.transform_8x8_mode;
  v.flags.redundant_pic_cnt_present_flag = p.redundant_pic_cnt_present;
  v.flags.constrained_intra_pred_flag = p.constrained_intra_pred;
  v.flags.deblocking_filter_control_present_flag = p.deblocking_filter_control_present;
  v.flags.weighted_pred_flag = p.weighted_pred;
  v.flags.bottom_field_pic_order_in_frame_present_flag = p.bottom_field_pic_order_in_frame_present;
  v.flags.entropy_coding_mode_flag = p.entropy_coding_mode;
  v.flags.pic_scaling_matrix_present_flag = p.scaling_matrix_present;
  v.seq_parameter_set_id = std::uint8_t(p.sps_id);
  v.pic_parameter_set_id = std::uint8_t(p.id);
  v.num_ref_idx_l0_default_active_minus1 = std::uint8_t(p.num_ref_idx_l0_default_active - 1);
  v.num_ref_idx_l1_default_active_minus1 = std::uint8_t(p.num_ref_idx_l1_default_active - 1);
  v.weighted_bipred_idc = static_cast<StdVideoH264WeightedBipredIdc>(p.weighted_bipred_idc);
  // Initial quantisers are stored relative to 26, hence the signed type: 30 becomes 4 and 20
  // becomes -6.
  v.pic_init_qp_minus26 = std::int8_t(p.pic_init_qp - 26);
  v.pic_init_qs_minus26 = std::int8_t(p.pic_init_qs - 26);
  v.chroma_qp_index_offset = std::int8_t(p.chroma_qp_index_offset);
  v.second_chroma_qp_index_offset = std::int8_t(p.second_chroma_qp_index_offset);
  out->scaling = std_scaling(p.scaling);
  v.pScalingLists = p.scaling_matrix_present ? &out->scaling : nullptr;
  return out;
}

Result<std::unique_ptr<DecoderSession>> create_vulkan_decoder(std::shared_ptr<GpuDevice> device) {
  return VulkanH264Decoder::create(std::move(device));
}

}  // namespace kestrune::screenshare::gpu
