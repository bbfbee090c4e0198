// The GPU stages' rules that need no GPU: the letterbox viewport, adapter
// choice, encoder parameters and limits, the import checks and the import
// cache's keying and order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "screenshare/capture.hpp"
#include "screenshare/gpu.hpp"
#include "screenshare/gpu_internal.hpp"
#include "screenshare/h264_syntax_stream.hpp"
#include "support/h264_streams.hpp"

namespace gpu = kestrune::screenshare::gpu;
using kestrune::models::StreamProfile;

namespace {

TEST(GpuLetterbox, KeepsAspectCentredWithBars) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
    gpu::Viewport want;
  };
  // The smaller of the two side ratios is the scale, and the remainder is split evenly. For
  // 1080x1920 into 1280x720 it is 0.375: the picture is 405 wide and starts at (1280 - 405) / 2 =
  // 437.5, so offsets may be fractional. For 10000x1 the height of 0.01 is raised to 1, which puts
  // the top at 49.5.
  const Case cases[] = {
      {1920, 1080, 1280, 1024, {0, 152, 1280, 720}},   // bars above and below
      {1080, 1920, 1280, 720, {437.5f, 0, 405, 720}},  // bars left and right
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},       // same size fills
      {640, 360, 1280, 720, {0, 0, 1280, 720}},        // enlarged to fit
      {10000, 1, 100, 100, {0, 49.5f, 100, 1}},        // never thinner than a pixel
      {0, 0, 64, 32, {31.5f, 15.5f, 1, 1}},            // no source size: one pixel, centred
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::letterbox(c.sw, c.sh, c.tw, c.th), c.want)
        << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
  }
}

TEST(GpuAdapterChoice, ExactNameElseFirst) {
  const std::vector<std::string> names{"AMD Radeon RX 7800", "NVIDIA GeForce RTX 4070"};
  struct Case {
    std::optional<std::string> preferred;
    std::size_t index;
    std::string_view reason;
    // True only when a name was asked for and not found. With no preference the choice is the same
    // first adapter, but nothing is missing.
    bool missing;
  };
  const Case cases[] = {
      {std::nullopt, 0, "automatic", false},
      {"NVIDIA GeForce RTX 4070", 1, "your choice", false},
      {"nvidia geforce rtx 4070", 0, "automatic", true},  // letter case differs: not a match
      {"Intel Arc", 0, "automatic", true},
  };
  for (const auto& c : cases) {
    auto choice = gpu::choose_adapter(names, c.preferred);
    EXPECT_EQ(choice.index, c.index) << c.preferred.value_or("none");
    EXPECT_EQ(choice.reason, c.reason);
    EXPECT_EQ(choice.preferred_missing, c.missing);
  }
}

// Builds one entry per profile with the same limits: three quality levels (0 to 2), the rate
// control bits 2 for CBR and 4 for VBR, and sizes up to 4096x4096. The tests below step just
// outside these.
std::vector<gpu::EncodeProfileCaps> caps_of(std::initializer_list<gpu::H264Profile> profiles) {
  std::vector<gpu::EncodeProfileCaps> caps;
  for (auto p : profiles) caps.push_back({p, 3, 2 | 4, {16, 16}, {4096, 4096}});
  return caps;
}

TEST(GpuEncoderParams, ProfileRateControlAndPeriod) {
  using P = gpu::H264Profile;
  struct Case {
    std::vector<gpu::EncodeProfileCaps> caps;
    std::uint32_t fps, kbps;
    StreamProfile share;
    P profile;
    gpu::RateControl rate;
    std::uint32_t idr_period;
  };
  // High is preferred to Main and Main to Baseline. Game uses CBR, where the peak equals the
  // average; Quality uses VBR with a peak 1.3 times the average, so 5000 kbps gives 5,000,000 and
  // 6,500,000. The IDR period is twice the frame rate, 120 at 60 fps, and is raised to 1 when the
  // rate is 0.
  const Case cases[] = {
      {caps_of({P::Baseline, P::Main, P::High}),
       60,
       8000,
       StreamProfile::Game,
       P::High,
       {gpu::RateControlMode::Cbr, 8'000'000, 8'000'000, 150},
       120},
      {caps_of({P::High}),
       30,
       8000,
       StreamProfile::Quality,
       P::High,
       {gpu::RateControlMode::Vbr, 8'000'000, 10'400'000, 400},
       60},
      {caps_of({P::Baseline, P::Main}),
       30,
       5000,
       StreamProfile::Quality,
       P::Main,
       {gpu::RateControlMode::Vbr, 5'000'000, 6'500'000, 400},
       60},
      {caps_of({P::Baseline}),
       0,
       0,
       StreamProfile::Game,
       P::Baseline,  // kbps 0 as 1, fps 0 still an IDR period
       {gpu::RateControlMode::Cbr, 1000, 1000, 150},
       1},
  };
  for (const auto& c : cases) {
    auto p = gpu::encoder_params(c.caps, 1280, 720, c.fps, c.kbps, c.share);
    // Fatal, because the result is dereferenced below; a failure here also leaves the remaining
    // cases unrun.
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->profile, c.profile);
    EXPECT_EQ(p->rate_control, c.rate) << c.kbps;
    EXPECT_EQ(p->idr_period, c.idr_period);
    EXPECT_EQ(p->quality_level, 0u);
    EXPECT_EQ(p->tuning, gpu::Tuning::UltraLowLatency);
    // Pins the numeric value, which is the one Vulkan uses for ultra low latency, so reordering
    // the enumerators would fail here.
    EXPECT_EQ(static_cast<std::uint32_t>(p->tuning), 3u);
  }
  EXPECT_FALSE(gpu::encoder_params({}, 1280, 720, 30, 5000, StreamProfile::Quality))
      << "no encode capabilities";
}

TEST(GpuEncoderParams, FallbackIsDefaultTuningWithVbrWhateverTheProfile) {
  auto game =
      *gpu::encoder_params(caps_of({gpu::H264Profile::High}), 1920, 1080, 60, 8000, StreamProfile::Game);
  // The game parameters start as CBR, so VBR in the result shows that the fallback replaces the
  // mode. The bitrate is passed again in kbps and the peak is recomputed from it: 8000 gives
  // 10,400,000.
  auto retry = gpu::fallback_params(game, 8000);
  EXPECT_EQ(retry.tuning, gpu::Tuning::Default);
  EXPECT_EQ(retry.rate_control, (gpu::RateControl{gpu::RateControlMode::Vbr, 8'000'000, 10'400'000, 400}));
  EXPECT_EQ(retry.profile, game.profile);
  EXPECT_EQ(retry.idr_period, game.idr_period);
}

TEST(GpuEncoderParams, LimitsCheck) {
  auto caps = caps_of({gpu::H264Profile::Main});
  // Each case below copies these accepted parameters, or the capabilities, and changes one thing,
  // so a refusal can only come from that change.
  auto ok = *gpu::encoder_params(caps, 1920, 1080, 30, 5000, StreamProfile::Quality);
  EXPECT_TRUE(gpu::check_encoder_params(caps, ok));
  auto too_wide = ok;
  too_wide.width = 8192;
  EXPECT_FALSE(gpu::check_encoder_params(caps, too_wide));
  auto level = ok;
  level.quality_level = 3;  // levels 0..2 offered
  EXPECT_FALSE(gpu::check_encoder_params(caps, level));
  auto cbr_only = caps;
  // Leaves only the CBR bit, while the parameters ask for VBR because they were made for Quality.
  cbr_only[0].rate_control_modes = 2;
  EXPECT_FALSE(gpu::check_encoder_params(cbr_only, ok)) << "VBR not offered";
  auto high = ok;
  high.profile = gpu::H264Profile::High;
  EXPECT_FALSE(gpu::check_encoder_params(caps, high));
}

TEST(GpuImportChecks, RowPitchAndMemoryType) {
  // 7680 is a tight row of 1920 four-byte pixels. The pitches must be equal: a larger stride is
  // refused too, because the image would read its rows from the wrong offsets.
  EXPECT_TRUE(gpu::check_row_pitch(7680, 7680));
  auto padded = gpu::check_row_pitch(7680, 8192);
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().message(),
            "dma-buf row pitch mismatch: driver computed 7680 for this linear image, pipewire reported 8192");
  // A stride the capture reports negative (a bottom-up buffer) counts by its size.
  EXPECT_TRUE(gpu::check_row_pitch(7680, static_cast<std::uint32_t>(-7680)));

  // The result is the lowest bit set in both masks: 0110 and 1100 share 0100, which is index 2.
  // Masks with no common bit give no type at all, which differs from the valid index 0.
  EXPECT_EQ(gpu::pick_memory_type(0b0110, 0b1100), 2u);
  EXPECT_EQ(gpu::pick_memory_type(0b0001, 0b1111), 0u);
  EXPECT_EQ(gpu::pick_memory_type(0b0011, 0b1100), std::nullopt);
}

TEST(GpuImportChecks, DrmFormats) {
  using kestrune::screenshare::capture::fourcc;
  // DRM names the channels from the high bits of a little-endian word, so AB24 has red first in
  // memory and maps to R8G8B8A8. The X variants carry an unused byte in place of alpha and share
  // the format.
  EXPECT_EQ(gpu::dma_buf_format(fourcc('A', 'B', '2', '4')), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(gpu::dma_buf_format(fourcc('X', 'B', '2', '4')), VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(gpu::dma_buf_format(fourcc('A', 'R', '2', '4')), VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(gpu::dma_buf_format(fourcc('X', 'R', '2', '4')), VK_FORMAT_B8G8R8A8_UNORM);
  auto nv12 = gpu::dma_buf_format(fourcc('N', 'V', '1', '2'));
  ASSERT_FALSE(nv12);
  // The code is packed with its first letter in the lowest byte, so N, V, 1, 2 (4e, 56, 31, 32)
  // reads backwards as a hexadecimal number.
  EXPECT_EQ(nv12.error().message(), "unsupported dma-buf drm format 0x3231564e");
}

// A buffer the tests can hand out as a dma-buf stand-in: a memfd of `bytes`.
int buffer(std::size_t bytes) {
  // Each call creates a separate file, while a dup of the result still refers to the same one; the
  // cache tests depend on that difference. The caller closes the descriptor.
  int fd = memfd_create("gpu-import-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
  return fd;
}

// A tightly packed four-byte layout. The descriptor is -1 because the cache receives the real one
// as a separate argument.
gpu::DmaBufPlane plane(std::uint32_t w, std::uint32_t h) {
  return {
      .fd = -1, .width = w, .height = h, .stride = w * 4, .offset = 0, .format = VK_FORMAT_B8G8R8A8_UNORM};
}

struct CountingImporter {
  // Shared with the closure, which the cache keeps, so the test can read the count after handing
  // the importer over.
  std::shared_ptr<int> imports = std::make_shared<int>(0);
  gpu::DmaBufImportCache::Importer importer() const {
    // Needs no device: it counts the call and returns a new image with null handles. As every call
    // makes a new object, equal pointers from the cache mean a hit. The descriptor is taken by
    // value and closed when the call ends.
    return [n = imports](kestrune::base::UniqueFd, const gpu::DmaBufPlane& p) {
      ++*n;
      return kestrune::Result<std::shared_ptr<gpu::ImportedImage>>(std::make_shared<gpu::ImportedImage>(
          nullptr, VK_NULL_HANDLE, VK_NULL_HANDLE, p.width, p.height, p.format));
    };
  }
};

TEST(GpuImportCache, KeysOnTheBufferNotTheDescriptorNumber) {
  CountingImporter counter;
  gpu::DmaBufImportCache cache(counter.importer());
  const int a = buffer(64 * 64 * 4), b = buffer(64 * 64 * 4);

  // The cache takes ownership of the descriptor it is given, so each request passes a duplicate
  // and the test keeps the original.
  auto first = cache.get(kestrune::base::UniqueFd(dup(a)), plane(64, 64));
  ASSERT_TRUE(first);
  // Another descriptor of the same buffer is a hit.
  auto again = cache.get(kestrune::base::UniqueFd(dup(a)), plane(64, 64));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(*counter.imports, 1);

  // A different buffer is a new import, even if its descriptor number is one
  // the first buffer had (PipeWire reuses numbers after renegotiation).
  auto other = cache.get(kestrune::base::UniqueFd(dup(b)), plane(64, 64));
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
  // The same buffer in another format or layout is another image too.
  auto bgra_as_rgba = plane(64, 64);
  bgra_as_rgba.format = VK_FORMAT_R8G8B8A8_UNORM;
  ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(dup(a)), bgra_as_rgba));
  auto smaller = plane(32, 32);
  ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(dup(a)), smaller));
  // The four imports are a as BGRA, b, a as RGBA, and a at 32x32. The repeated first request added
  // none.
  EXPECT_EQ(*counter.imports, 4);
  EXPECT_EQ(cache.size(), 4u);
  close(a);
  close(b);
}

TEST(GpuImportCache, HoldsEightOldestGoesFirst) {
  CountingImporter counter;
  gpu::DmaBufImportCache cache(counter.importer());
  std::vector<int> fds;
  for (int i = 0; i < 9; ++i) {
    // The originals stay open until the end, so all nine files exist together and none can take
    // over the identity of a closed one.
    fds.push_back(buffer(4096));
    ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(dup(fds.back())), plane(16, 16)));
  }
  EXPECT_EQ(cache.size(), gpu::DmaBufImportCache::kCapacity);
  EXPECT_EQ(*counter.imports, 9);
  // The newest is checked first, because a hit imports nothing. Asking for the oldest causes
  // another import into a full cache, which would disturb a later check.
  ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(dup(fds[8])), plane(16, 16)));
  EXPECT_EQ(*counter.imports, 9) << "the newest is still cached";
  ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(dup(fds[0])), plane(16, 16)));
  EXPECT_EQ(*counter.imports, 10) << "the oldest was dropped for the ninth";
  for (int fd : fds) close(fd);
}

TEST(GpuImportCache, HitClosesTheFramesDescriptor) {
  CountingImporter counter;
  gpu::DmaBufImportCache cache(counter.importer());
  const int a = buffer(4096);
  ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(dup(a)), plane(16, 16)));
  // The plain number is kept so that it can be probed after UniqueFd has taken over the
  // descriptor.
  const int copy = dup(a);
  ASSERT_TRUE(cache.get(kestrune::base::UniqueFd(copy), plane(16, 16)));
  // F_GETFD fails on a closed descriptor. The test opens nothing in between that could be given
  // the same number.
  EXPECT_EQ(fcntl(copy, F_GETFD), -1) << "the hit's own descriptor is closed";
  close(a);
}

}  // namespace

namespace {

TEST(GpuEncoderHeaders, SizeCropAndProfileTools) {
  struct Case {
    gpu::H264Profile profile;
    std::uint32_t w, h;
    std::uint32_t mbs_w, map_units_h, crop_right, crop_bottom;
    bool cabac, transform_8x8;
    StdVideoH264LevelIdc level;
  };
  // Sizes round up to 16-pixel macroblocks, and the crop is counted in units of two pixels, as
  // 4:2:0 requires. 1080 rows need 68 macroblocks, or 1088 rows, so 8 are cut as 4; 1366 columns
  // need 86, or 1376, so 10 are cut as 5. 2560x1440 has 14400 macroblocks, more than the 8704 a
  // frame may have at level 4.2, so it moves to 5.1.
  const Case cases[] = {
      {gpu::H264Profile::High, 1920, 1080, 120, 68, 0, 4, true, true, STD_VIDEO_H264_LEVEL_IDC_4_2},
      {gpu::H264Profile::Main, 1366, 768, 86, 48, 5, 0, true, false, STD_VIDEO_H264_LEVEL_IDC_4_2},
      {gpu::H264Profile::Baseline, 1280, 720, 80, 45, 0, 0, false, false, STD_VIDEO_H264_LEVEL_IDC_4_2},
      {gpu::H264Profile::High, 2560, 1440, 160, 90, 0, 0, true, true, STD_VIDEO_H264_LEVEL_IDC_5_1},
  };
  for (const auto& c : cases) {
    gpu::EncoderParams p;
    p.profile = c.profile;
    p.width = c.w;
    p.height = c.h;
    const auto sps = gpu::encoder_sps(p);
    const auto pps = gpu::encoder_pps(p);
    EXPECT_EQ(sps.pic_width_in_mbs_minus1 + 1, c.mbs_w) << c.w;
    EXPECT_EQ(sps.pic_height_in_map_units_minus1 + 1, c.map_units_h) << c.h;
    EXPECT_EQ(sps.flags.frame_cropping_flag, c.crop_right || c.crop_bottom);
    EXPECT_EQ(sps.frame_crop_right_offset, c.crop_right);
    EXPECT_EQ(sps.frame_crop_bottom_offset, c.crop_bottom);
    // Type 2 derives the output order from the decoding order, so it suits a stream whose pictures
    // are never reordered.
    EXPECT_EQ(sps.pic_order_cnt_type, STD_VIDEO_H264_POC_TYPE_2);
    EXPECT_EQ(sps.max_num_ref_frames, 1);
    EXPECT_EQ(sps.level_idc, c.level);
    // Baseline has no CABAC, and the 8x8 transform starts with High, so each tool has to follow
    // the profile or decoders could refuse the stream.
    EXPECT_EQ(bool(pps.flags.entropy_coding_mode_flag), c.cabac);
    EXPECT_EQ(bool(pps.flags.transform_8x8_mode_flag), c.transform_8x8);
  }
}

}  // namespace

namespace {

namespace h264 = kestrune::screenshare::h264;

// The parameter sets of a real stream, as the Vulkan decoder hands them over.
TEST(GpuDecoderParameterSets, LibX264StreamsConvertFieldForField) {
  struct Case {
    const char* profile;
    int width, height;
    StdVideoH264ProfileIdc profile_idc;
    bool cabac;
  };
  const Case cases[] = {
      {"baseline", 320, 240, STD_VIDEO_H264_PROFILE_IDC_BASELINE, false},
      {"high", 1366, 768, STD_VIDEO_H264_PROFILE_IDC_HIGH, true},
  };
  for (const auto& c : cases) {
    auto stream = kestrune::testing::encode_h264_stream(
        {.profile = c.profile, .width = c.width, .height = c.height, .frames = 2});
    ASSERT_TRUE(stream) << stream.error().message();
    h264::StreamParser parser;
    // The first access unit carries the parameter sets along with the first picture, so one parse
    // is enough.
    auto picture = parser.parse(stream->access_units.front());
    // Two layers are checked: that parsing succeeded, and that it produced a picture.
    ASSERT_TRUE(picture && *picture) << c.profile;
    const auto sps = gpu::to_std((*picture)->sps);
    const auto pps = gpu::to_std((*picture)->pps);
    EXPECT_EQ(sps->sps.profile_idc, c.profile_idc);
    EXPECT_EQ(sps->sps.chroma_format_idc, STD_VIDEO_H264_CHROMA_FORMAT_IDC_420);
    // Undoes the macroblock rounding: for 1366 columns, 86 * 16 - 2 * 5 gives 1366 again.
    EXPECT_EQ((sps->sps.pic_width_in_mbs_minus1 + 1) * 16 - 2 * sps->sps.frame_crop_right_offset,
              std::uint32_t(c.width));
    EXPECT_EQ((sps->sps.pic_height_in_map_units_minus1 + 1) * 16 - 2 * sps->sps.frame_crop_bottom_offset,
              std::uint32_t(c.height));
    // The Vulkan structure stores several values with an offset, such as minus 4 here and minus 26
    // for the initial QP, while the parser keeps the real ones. Adding the offset back catches a
    // conversion that forgets it.
    EXPECT_EQ(sps->sps.log2_max_frame_num_minus4 + 4, (*picture)->sps.log2_max_frame_num);
    EXPECT_EQ(sps->sps.max_num_ref_frames, (*picture)->sps.max_num_ref_frames);
    EXPECT_EQ(bool(sps->sps.flags.frame_mbs_only_flag), true);
    // The level by its place in the enumeration: libx264 picks 1.2 (2) to 4.0 (10) for these sizes.
    EXPECT_GE(int(sps->sps.level_idc), 2);
    EXPECT_LE(int(sps->sps.level_idc), 12);
    EXPECT_EQ(bool(pps->pps.flags.entropy_coding_mode_flag), c.cabac);
    EXPECT_EQ(pps->pps.pic_parameter_set_id, (*picture)->pps.id);
    EXPECT_EQ(pps->pps.pic_init_qp_minus26 + 26, (*picture)->pps.pic_init_qp);
  }
}

TEST(GpuDecoderParameterSets, LevelsByTheirPlace) {
  // The stream writes a level as ten times its number, while Vulkan's enumeration counts places
  // from 0: 10 becomes 0 and 31 becomes 8. Passing the number through unchanged would give a wrong
  // level.
  const std::pair<std::uint8_t, StdVideoH264LevelIdc> cases[] = {
      {10, STD_VIDEO_H264_LEVEL_IDC_1_0}, {31, STD_VIDEO_H264_LEVEL_IDC_3_1},
      {42, STD_VIDEO_H264_LEVEL_IDC_4_2}, {51, STD_VIDEO_H264_LEVEL_IDC_5_1},
      {62, STD_VIDEO_H264_LEVEL_IDC_6_2},
  };
  for (auto [idc, level] : cases) {
    h264::Sps sps;
    sps.level_idc = idc;
    // Vulkan stores these sizes minus one, so they must be at least 1; a single macroblock is the
    // smallest valid picture.
    sps.pic_width_in_mbs = 1;
    sps.pic_height_in_map_units = 1;
    EXPECT_EQ(gpu::to_std(sps)->sps.level_idc, level) << int(idc);
  }
}

}  // namespace
