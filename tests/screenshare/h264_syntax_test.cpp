// The H.264 header parser and picture buffer: the bit reader's codes and
// bounds, picture order counts of all three types (wrap-around and memory
// resets included), output order, and, on real libx264 streams, picture
// sizes, counts and output order against libavcodec's decoder.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/h264.hpp"
#include "screenshare/h264_syntax.hpp"
#include "screenshare/h264_syntax_dpb.hpp"
#include "support/h264_streams.hpp"

namespace kestrune::screenshare::h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(H264BitReader, ReadsExpGolombCodes) {
  // 1 | 010 | 011 | 00100 | 00101 | 00111 | 00 -> ue 0, 1, 2, 3, 4, 6, then too short
  const Bytes bits{0b10100110, 0b01000010, 0b10011100};
  BitReader r(bits);
  for (std::uint32_t expected : {0u, 1u, 2u, 3u, 4u, 6u}) EXPECT_EQ(r.ue(), expected);
  EXPECT_EQ(r.bits_left(), 2u);
  EXPECT_FALSE(r.ue());

  // se: codes 1..4 map to 1, -1, 2, -2.
  const Bytes signed_bits{0b01001100, 0b10000101, 0};
  BitReader s(signed_bits);
  for (std::int32_t expected : {1, -1, 2, -2}) EXPECT_EQ(s.se(), expected);

  // The longest code (31 zeros) holds 2^32 - 2; one more zero is refused.
  Bytes longest(8, 0);
  longest[3] = 0x01;  // the 32nd bit is the marker
  longest[4] = 0xFF;
  longest[5] = 0xFF;
  longest[6] = 0xFF;
  longest[7] = 0xFE;
  BitReader l(longest);
  EXPECT_EQ(l.ue(), 0xFFFFFFFEu);
  Bytes too_long(9, 0);
  too_long[4] = 0x80;
  BitReader t(too_long);
  EXPECT_FALSE(t.ue());

  BitReader limited(bits);
  EXPECT_EQ(limited.ue_max(0), 0u);
  EXPECT_FALSE(limited.ue_max(0));
  BitReader wide(bits);
  EXPECT_FALSE(wide.bits(33));
  EXPECT_FALSE(wide.bits(25));  // more than the 24 bits there are
  EXPECT_EQ(wide.bits(24), 0b101001100100001010011100u);
}

TEST(H264BitReader, FindsTheStopBit) {
  struct Case {
    Bytes data;
    std::size_t skip;
    bool more;
  };
  const std::vector<Case> cases{
      {{0b10000000}, 0, false},                                  // only the stop bit
      {{0b11000000}, 0, true},                                   // one bit of syntax first
      {{0b11000000}, 1, false}, {{0b01000000, 0, 0}, 1, false},  // cabac_zero_words after it
      {{0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    BitReader r(c.data);
    ASSERT_TRUE(r.bits(static_cast<unsigned>(c.skip)));
    EXPECT_EQ(r.more_rbsp_data(), c.more);
  }
}

TEST(H264Rbsp, RemovesEmulationPrevention) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  const std::vector<Case> cases{
      {{0, 0, 3, 1}, {0, 0, 1}},       {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}}, {{0, 3, 1}, {0, 3, 1}},
      {{0, 0, 0, 3, 3}, {0, 0, 0, 3}}, {{5, 0, 0, 3}, {5, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_rbsp(c.in), c.out);
}

Sps poc_sps(std::uint32_t type) {
  Sps sps;
  sps.pic_order_cnt_type = type;
  sps.log2_max_frame_num = 4;
  sps.log2_max_pic_order_cnt_lsb = 4;
  sps.pic_width_in_mbs = 20;
  sps.pic_height_in_map_units = 15;
  return sps;
}

SliceHeader poc_slice(bool idr, std::uint32_t frame_num, std::uint32_t lsb, bool reference = true) {
  SliceHeader s;
  s.nal = {static_cast<std::uint8_t>(reference ? 2 : 0), idr ? nal_type::idr : nal_type::slice};
  s.frame_num = frame_num;
  s.pic_order_cnt_lsb = lsb;
  return s;
}

TEST(H264Poc, TypeZeroCarriesTheMostSignificantPartAcrossWraps) {
  const Sps sps = poc_sps(0);  // lsb wraps at 16
  PocState state;
  struct Step {
    bool idr;
    std::uint32_t lsb;
    bool reference;
    std::int32_t poc;
  };
  const std::vector<Step> steps{
      {true, 0, true, 0},     {false, 6, true, 6},  {false, 2, false, 2},
      {false, 12, true, 12},  {false, 2, true, 18},  // wrapped forward: 12 -> 16 + 2
      {false, 14, false, 14},  // a non-reference picture from before the wrap, and it does not move the base
      {false, 8, true, 24},   {false, 0, true, 32}, {true, 4, true, 4},  // a new IDR starts over
  };
  for (const auto& step : steps) {
    const auto poc = state.next(sps, poc_slice(step.idr, 0, step.lsb, step.reference));
    ASSERT_TRUE(poc);
    EXPECT_EQ(poc->picture, step.poc) << step.lsb;
  }
}

TEST(H264Poc, TypeTwoFollowsFrameNumAcrossItsWrap) {
  const Sps sps = poc_sps(2);  // frame_num wraps at 16
  PocState state;
  EXPECT_EQ(state.next(sps, poc_slice(true, 0, 0))->picture, 0);
  for (std::uint32_t i = 1; i < 40; ++i) {
    const bool reference = i % 3 != 0;
    // Every picture here advances frame_num; a non-reference one counts one less.
    const auto poc = state.next(sps, poc_slice(false, i % 16, 0, reference));
    ASSERT_TRUE(poc);
    EXPECT_EQ(poc->picture, static_cast<std::int32_t>(2 * i - (reference ? 0 : 1))) << i;
  }
}

TEST(H264Poc, TypeOneExpectsCountsFromTheCycle) {
  Sps sps = poc_sps(1);
  sps.offset_for_ref_frame = {2, 4};  // a cycle of two reference frames advancing 6
  sps.offset_for_non_ref_pic = -3;
  sps.offset_for_top_to_bottom_field = 1;
  PocState state;
  struct Step {
    std::uint32_t frame_num;
    bool reference;
    std::int32_t top;
    std::int32_t bottom;
  };
  const std::vector<Step> steps{
      {0, true, 0, 1},   // IDR
      {1, true, 2, 3},   // abs 1: cycle 0, first offset
      {2, true, 6, 7},   // abs 2: 2 + 4
      {3, false, 3, 4},  // abs 3, one less as non-reference: 6, then -3
      {3, true, 8, 9},   // abs 3: one cycle (6) + 2
  };
  bool first = true;
  for (const auto& step : steps) {
    auto slice = poc_slice(first, step.frame_num, 0, step.reference);
    first = false;
    const auto poc = state.next(sps, slice);
    ASSERT_TRUE(poc);
    EXPECT_EQ(poc->top, step.top) << step.frame_num;
    EXPECT_EQ(poc->bottom, step.bottom) << step.frame_num;
  }
}

TEST(H264Poc, AMemoryResetRestartsTheCount) {
  for (std::uint32_t type : {0u, 2u}) {
    SCOPED_TRACE(type);
    const Sps sps = poc_sps(type);
    PocState state;
    ASSERT_TRUE(state.next(sps, poc_slice(true, 0, 0)));
    ASSERT_TRUE(state.next(sps, poc_slice(false, 1, 2)));
    auto reset = poc_slice(false, 2, 4);
    reset.memory_operations.push_back({.operation = 5});
    const auto at_reset = state.next(sps, reset);
    ASSERT_TRUE(at_reset);
    EXPECT_EQ(at_reset->picture, 4);
    EXPECT_EQ(at_reset->output, 0);
    // Counted from the reset picture on, with frame_num from 0.
    const auto after = state.next(sps, poc_slice(false, 1, 2));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->picture, 2);
  }
}

TEST(H264Dpb, OutputsInOrderCountOrderByBumping) {
  struct Push {
    std::int32_t poc;
    bool idr = false;
    bool no_output = false;
    bool reset = false;
  };
  struct Case {
    const char* name;
    std::size_t depth;
    std::vector<Push> pushes;
    std::vector<int> order;  // indexes of the pushes, as output (flush included)
  };
  const std::vector<Case> cases{
      {"no reordering", 0, {{0, true}, {2}, {4}}, {0, 1, 2}},
      {"B-frames behind their reference", 1, {{0, true}, {4}, {2}, {8}, {6}}, {0, 2, 1, 4, 3}},
      {"pyramid", 2, {{0, true}, {8}, {4}, {2}, {6}}, {0, 3, 2, 4, 1}},
      {"an IDR outputs what waits", 4, {{0, true}, {4}, {2}, {0, true}, {2}}, {0, 2, 1, 3, 4}},
      {"an IDR without prior output discards it", 4, {{0, true}, {4}, {2}, {0, true, true}, {2}}, {3, 4}},
      {"a memory reset outputs what waits", 4, {{0, true}, {6}, {0, false, false, true}, {2}}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dpb<int> dpb(c.depth);
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(c.pushes.size()); ++i) {
      const auto& p = c.pushes[static_cast<std::size_t>(i)];
      for (int out : dpb.push({p.poc, p.idr, p.no_output, p.reset}, i)) order.push_back(out);
      EXPECT_LE(dpb.size(), c.depth);
    }
    for (int out : dpb.flush()) order.push_back(out);
    EXPECT_EQ(order, c.order);
  }
}

struct ParsedStream {
  std::vector<std::int64_t> output_order;
  std::optional<Sps> sps;
};

// Runs our parser and picture buffer over a stream the way a decoder would.
Result<ParsedStream> parse_stream(const testing::H264Stream& stream) {
  ParsedStream parsed;
  ParameterSets sets;
  PocState poc_state;
  Dpb<std::int64_t> dpb;
  std::optional<SliceHeader> previous_picture;
  std::int32_t idr_poc = 0;
  std::int64_t idr_index = 0;
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    std::optional<SliceHeader> first;
    for (auto nal : rtc::split_annex_b(stream.access_units[i])) {
      const NalHeader header = KESTRUNE_TRY(read_nal_header(nal));
      if (header.type == nal_type::sps || header.type == nal_type::pps) {
        KESTRUNE_TRY(sets.add(nal));
      } else if (header.type == nal_type::slice || header.type == nal_type::idr) {
        SliceHeader slice = KESTRUNE_TRY(parse_slice_header(nal, sets));
        const Sps& sps = *sets.sps(slice.sps_id);
        if (!first) {
          if (previous_picture && !starts_new_picture(*previous_picture, slice, sps)) {
            return fail("access unit " + std::to_string(i) + " not seen as a new picture");
          }
          first = slice;
        } else if (starts_new_picture(*first, slice, sps)) {
          return fail("a slice of access unit " + std::to_string(i) + " seen as a new picture");
        }
      }
    }
    if (!first) return fail("access unit " + std::to_string(i) + " without a slice");
    const Sps& sps = *sets.sps(first->sps_id);
    parsed.sps = sps;
    dpb.set_reorder_depth(sps.reorder_depth());
    const PictureOrderCount poc = KESTRUNE_TRY(poc_state.next(sps, *first));
    if (first->idr()) {
      idr_poc = poc.output;
      idr_index = stream.frame_index[i];
    }
    // libx264 counts two per frame from each IDR picture, in presentation order.
    if (poc.output - idr_poc != 2 * (stream.frame_index[i] - idr_index)) {
      return fail("access unit " + std::to_string(i) + " has order count " + std::to_string(poc.output));
    }
    for (auto index :
         dpb.push({poc.output, first->idr(), first->no_output_of_prior_pics, first->has_memory_reset()},
                  stream.frame_index[i])) {
      parsed.output_order.push_back(index);
    }
    previous_picture = first;
  }
  for (auto index : dpb.flush()) parsed.output_order.push_back(index);
  return parsed;
}

TEST(H264Streams, ParserAgreesWithLibavcodec) {
  struct Case {
    const char* name;
    testing::H264StreamOptions options;
    std::uint8_t profile_idc;
    std::uint32_t poc_type;
  };
  const std::vector<Case> cases{
      {"baseline, IDR every 10",
       {.profile = "baseline", .width = 320, .height = 240, .frames = 40, .key_interval = 10},
       66,
       2},
      {"main with B-frames, cropped size",
       {.profile = "main",
        .width = 100,
        .height = 58,
        .frames = 40,
        .key_interval = 250,
        .b_frames = 2,
        .x264_params = "b-pyramid=none"},
       77,
       0},
      {"high with B-frames as references",
       {.profile = "high",
        .width = 320,
        .height = 240,
        .frames = 60,
        .key_interval = 24,
        .b_frames = 3,
        .x264_params = "b-pyramid=normal"},
       100,
       0},
      {"high, interlaced, scaling matrices and slices",
       {.profile = "high",
        .width = 176,
        .height = 120,
        .frames = 30,
        .key_interval = 250,
        .b_frames = 2,
        .x264_params = "interlaced=1:cqm=jvt:slices=3"},
       100,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = testing::encode_h264_stream(c.options);
    ASSERT_TRUE(stream) << stream.error().message();
    ASSERT_EQ(stream->access_units.size(), static_cast<std::size_t>(c.options.frames));
    const auto reference = testing::decode_h264_stream(*stream);
    ASSERT_TRUE(reference) << reference.error().message();
    const auto parsed = parse_stream(*stream);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->output_order, reference->output_order);
    ASSERT_TRUE(parsed->sps);
    EXPECT_EQ(parsed->sps->profile_idc, c.profile_idc);
    EXPECT_EQ(parsed->sps->pic_order_cnt_type, c.poc_type);
    EXPECT_EQ(static_cast<int>(parsed->sps->width()), reference->width);
    EXPECT_EQ(static_cast<int>(parsed->sps->height()), reference->height);
    EXPECT_EQ(parsed->sps->chroma_format_idc, 1u);
    EXPECT_EQ(parsed->sps->bit_depth_luma, 8u);
  }
}

TEST(H264Streams, ParameterSetsCarryWhatTheEncoderWasAskedFor) {
  const auto stream = testing::encode_h264_stream({.profile = "high",
                                                   .width = 176,
                                                   .height = 120,
                                                   .frames = 2,
                                                   .b_frames = 0,
                                                   .x264_params = "cqm=jvt:ref=3"});
  ASSERT_TRUE(stream) << stream.error().message();
  ParameterSets sets;
  for (auto nal : rtc::split_annex_b(stream->access_units[0])) {
    const auto header = read_nal_header(nal);
    ASSERT_TRUE(header);
    if (header->type == nal_type::sps || header->type == nal_type::pps) ASSERT_TRUE(sets.add(nal));
  }
  const Sps* sps = sets.sps(0);
  const Pps* pps = sets.pps(0);
  ASSERT_TRUE(sps && pps);
  EXPECT_TRUE(sps->scaling_matrix_present);
  EXPECT_NE(sps->scaling.present, 0);
  EXPECT_EQ(sps->max_num_ref_frames, 3u);
  EXPECT_EQ(sps->coded_height(), 128u);
  EXPECT_TRUE(sps->frame_cropping);
  EXPECT_TRUE(pps->transform_8x8_mode);
  EXPECT_TRUE(pps->entropy_coding_mode);
  ASSERT_TRUE(sps->vui);
  // No B-frames: nothing is reordered, and the buffer says so.
  EXPECT_EQ(sps->reorder_depth(), 0u);
}

TEST(H264Streams, TruncatedAndCorruptUnitsAreErrors) {
  const auto stream = testing::encode_h264_stream({.profile = "high", .frames = 1});
  ASSERT_TRUE(stream) << stream.error().message();
  std::vector<Bytes> nals;
  for (auto nal : rtc::split_annex_b(stream->access_units[0])) nals.emplace_back(nal.begin(), nal.end());
  ParameterSets sets;
  std::optional<Bytes> sps_nal, pps_nal, slice_nal;
  for (const auto& nal : nals) {
    const auto type = nal[0] & 0x1F;
    if (type == nal_type::sps) sps_nal = nal;
    if (type == nal_type::pps) pps_nal = nal;
    if (type == nal_type::idr) slice_nal = nal;
  }
  ASSERT_TRUE(sps_nal && pps_nal && slice_nal);
  // A slice before its parameter sets, a PPS before its SPS.
  EXPECT_FALSE(parse_slice_header(*slice_nal, sets));
  EXPECT_FALSE(sets.add(*pps_nal));
  // Every cut of the SPS before its VUI fails cleanly (the sanitizers watch the reads).
  for (std::size_t n = 1; n < 8; ++n) EXPECT_FALSE(parse_sps(std::span(*sps_nal).first(n))) << n;
  for (std::size_t n = 1; n < sps_nal->size(); ++n) (void)parse_sps(std::span(*sps_nal).first(n));
  ASSERT_TRUE(sets.add(*sps_nal));
  for (std::size_t n = 1; n < pps_nal->size(); ++n) (void)parse_pps(std::span(*pps_nal).first(n), sets);
  ASSERT_TRUE(sets.add(*pps_nal));
  for (std::size_t n = 1; n < 4; ++n)
    EXPECT_FALSE(parse_slice_header(std::span(*slice_nal).first(n), sets)) << n;
  EXPECT_TRUE(parse_slice_header(*slice_nal, sets));
  // Other unit types, and a set forbidden bit.
  EXPECT_FALSE(parse_sps(*pps_nal));
  EXPECT_FALSE(parse_slice_header(*sps_nal, sets));
  Bytes forbidden = *sps_nal;
  forbidden[0] |= 0x80;
  EXPECT_FALSE(parse_sps(forbidden));
  EXPECT_FALSE(read_nal_header(Bytes{}));
}

}  // namespace
}  // namespace kestrune::screenshare::h264
