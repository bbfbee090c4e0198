// The H.264 header parser and picture buffer: the bit reader's codes and
// bounds, picture order counts of all three types (wrap-around and memory
// resets included), output order, reference marking, and, on real libx264
// streams, picture sizes, counts and output order against libavcodec's
// decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/h264.hpp"
#include "screenshare/h264_syntax.hpp"
#include "screenshare/h264_syntax_dpb.hpp"
#include "screenshare/h264_syntax_refs.hpp"
#include "screenshare/h264_syntax_stream.hpp"
#include "support/h264_streams.hpp"

namespace kestrune::screenshare::h264 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A code of n zeros, a marker bit and n further bits stands for 2^n - 1 plus those bits: 00111 is
// 3 + 3 = 6.
TEST(H264BitReader, ReadsExpGolombCodes) {
  // 1 | 010 | 011 | 00100 | 00101 | 00111 | 00 -> ue 0, 1, 2, 3, 4, 6, then too short
  const Bytes bits{0b10100110, 0b01000010, 0b10011100};
  BitReader r(bits);
  for (std::uint32_t expected : {0u, 1u, 2u, 3u, 4u, 6u}) EXPECT_EQ(r.ue(), expected);
  // The six codes take 1 + 3 + 3 + 5 + 5 + 5 = 22 of the 24 bits. The two zeros left have no
  // marker, so the next read must fail rather than run past the end.
  EXPECT_EQ(r.bits_left(), 2u);
  EXPECT_FALSE(r.ue());

  // se: codes 1..4 map to 1, -1, 2, -2.
  const Bytes signed_bits{0b01001100, 0b10000101, 0};
  // The bits are 010, 011, 00100 and 00101. Odd codes map to positive values, even ones to
  // negative.
  BitReader s(signed_bits);
  for (std::int32_t expected : {1, -1, 2, -2}) EXPECT_EQ(s.se(), expected);

  // The longest code (31 zeros) holds 2^32 - 2; one more zero is refused.
  Bytes longest(8, 0);
  // After the marker come 31 ones, so the value is (2^31 - 1) + (2^31 - 1) = 4294967294. The code
  // takes 63 bits and leaves the last of the 64 unused.
  longest[3] = 0x01;  // the 32nd bit is the marker
  longest[4] = 0xFF;
  longest[5] = 0xFF;
  longest[6] = 0xFF;
  longest[7] = 0xFE;
  BitReader l(longest);
  EXPECT_EQ(l.ue(), 0xFFFFFFFEu);
  Bytes too_long(9, 0);
  // This puts the marker at the 33rd bit, behind 32 zeros. The bytes after it are there so that
  // the refusal is for the length of the code and not for lack of data.
  too_long[4] = 0x80;
  BitReader t(too_long);
  EXPECT_FALSE(t.ue());

  BitReader limited(bits);
  // The limit is inclusive: the first code, 0, passes, and the second, 1, is above it.
  EXPECT_EQ(limited.ue_max(0), 0u);
  EXPECT_FALSE(limited.ue_max(0));
  BitReader wide(bits);
  // More than 32 bits do not fit the result, whatever the data holds.
  EXPECT_FALSE(wide.bits(33));
  EXPECT_FALSE(wide.bits(25));  // more than the 24 bits there are
  // Reading the 24 bits in full also shows that the two refused reads did not move the position.
  EXPECT_EQ(wide.bits(24), 0b101001100100001010011100u);
}

TEST(H264BitReader, FindsTheStopBit) {
  struct Case {
    Bytes data;
    std::size_t skip;
    bool more;
  };
  // The stop bit is the last 1 in the data, and there is more syntax as long as the position is
  // before it. In 0b11000000 that is the second bit, so at 0 there is more and at 1 there is not.
  // Data without a 1 has no stop bit and counts as having nothing more.
  const std::vector<Case> cases{
      {{0b10000000}, 0, false},                                  // only the stop bit
      {{0b11000000}, 0, true},                                   // one bit of syntax first
      {{0b11000000}, 1, false}, {{0b01000000, 0, 0}, 1, false},  // cabac_zero_words after it
      {{0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    BitReader r(c.data);
    // Skipping 0 bits must succeed as well, since most cases start at the first bit.
    ASSERT_TRUE(r.bits(static_cast<unsigned>(c.skip)));
    EXPECT_EQ(r.more_rbsp_data(), c.more);
  }
}

TEST(H264Rbsp, RemovesEmulationPrevention) {
  struct Case {
    Bytes in;
    Bytes out;
  };
  // A 3 is dropped after two zeros, and the count of zeros then starts again. So 0 0 3 0 0 3 loses
  // both threes, 0 0 0 3 3 keeps its second one, and a 3 after a single zero stays. One at the
  // very end is dropped too.
  const std::vector<Case> cases{
      {{0, 0, 3, 1}, {0, 0, 1}},       {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}}, {{0, 3, 1}, {0, 3, 1}},
      {{0, 0, 0, 3, 3}, {0, 0, 0, 3}}, {{5, 0, 0, 3}, {5, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_rbsp(c.in), c.out);
}

// Both counters get 4 bits and wrap at 16, so that a few pictures are enough to cross a wrap. The
// size is 20 x 15 macroblocks, or 320 x 240.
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
  // The first value is the reference indicator: zero marks a picture that others do not refer to.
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
  // The low part is compared with that of the last reference picture. A fall of 8 or more, half
  // the range, counts as a wrap forward, and a rise of more than 8 as a wrap back. So 12 is
  // measured from 6 and stays 12; measured from the non-reference 2 before it, it would become -4.
  // The later 14 rises 12 from 2 and falls back to the range before the wrap, and 0 after 8 falls
  // by exactly 8 and gives 32.
  const std::vector<Step> steps{
      {true, 0, true, 0},     {false, 6, true, 6},  {false, 2, false, 2},
      {false, 12, true, 12},  {false, 2, true, 18},  // wrapped forward: 12 -> 16 + 2
      {false, 14, false, 14},  // a non-reference picture from before the wrap, and it does not move the base
      {false, 8, true, 24},   {false, 0, true, 32}, {true, 4, true, 4},  // a new IDR starts over
  };
  for (const auto& step : steps) {
    // frame_num can stay 0 throughout, as this type does not count with it.
    const auto poc = state.next(sps, poc_slice(step.idr, 0, step.lsb, step.reference));
    ASSERT_TRUE(poc);
    EXPECT_EQ(poc->picture, step.poc) << step.lsb;
  }
}

TEST(H264Poc, TypeTwoFollowsFrameNumAcrossItsWrap) {
  const Sps sps = poc_sps(2);  // frame_num wraps at 16
  PocState state;
  EXPECT_EQ(state.next(sps, poc_slice(true, 0, 0))->picture, 0);
  // 39 pictures cross the wrap twice: at i = 16 and i = 32 the slice says 0 again, and the count
  // must go on at 32 and 64.
  for (std::uint32_t i = 1; i < 40; ++i) {
    // Every third picture is not a reference: i = 3 gives 5 where a reference would give 6.
    const bool reference = i % 3 != 0;
    // Every picture here advances frame_num; a non-reference one counts one less.
    const auto poc = state.next(sps, poc_slice(false, i % 16, 0, reference));
    ASSERT_TRUE(poc);
    EXPECT_EQ(poc->picture, static_cast<std::int32_t>(2 * i - (reference ? 0 : 1))) << i;
  }
}

TEST(H264Poc, TypeOneExpectsCountsFromTheCycle) {
  Sps sps = poc_sps(1);
  // Reference frame n gets the sum of the first n offsets, with the list repeating: 2, 6, 8, 12
  // and so on.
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
  // The last two steps share frame_num 3 because a non-reference picture does not advance the
  // number for the one after it. The bottom count is the top count plus 1 throughout, from the
  // top-to-bottom offset.
  const std::vector<Step> steps{
      {0, true, 0, 1},   // IDR
      {1, true, 2, 3},   // abs 1: cycle 0, first offset
      {2, true, 6, 7},   // abs 2: 2 + 4
      {3, false, 3, 4},  // abs 3, one less as non-reference: 6, then -3
      {3, true, 8, 9},   // abs 3: one cycle (6) + 2
  };
  // The first step is sent as the IDR picture, which starts the count.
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
  // Type 0 gets the values below from the low part and type 2 from frame_num; the slices carry
  // both, chosen to give the same counts.
  for (std::uint32_t type : {0u, 2u}) {
    SCOPED_TRACE(type);
    const Sps sps = poc_sps(type);
    PocState state;
    ASSERT_TRUE(state.next(sps, poc_slice(true, 0, 0)));
    ASSERT_TRUE(state.next(sps, poc_slice(false, 1, 2)));
    auto reset = poc_slice(false, 2, 4);
    // Operation 5 drops the reference pictures and makes the current one count as a fresh start.
    reset.memory_operations.push_back({.operation = 5});
    const auto at_reset = state.next(sps, reset);
    ASSERT_TRUE(at_reset);
    // The picture keeps the count it was coded with, 4, while for output it is the new zero, so
    // what follows sorts after it.
    EXPECT_EQ(at_reset->picture, 4);
    EXPECT_EQ(at_reset->output, 0);
    // Counted from the reset picture on, with frame_num from 0.
    const auto after = state.next(sps, poc_slice(false, 1, 2));
    ASSERT_TRUE(after);
    // Without the restart, type 2 would take the step from frame_num 2 to 1 for a wrap and give 2
    // x (16 + 1) = 34.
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
  // The depth is how many pictures may wait; beyond that, the one with the lowest count goes out.
  // With a depth of 1 and counts 0, 4, 2, 8, 6, pushing 4 releases 0, pushing 2 releases 2 itself,
  // 8 releases 4, 6 releases itself, and the flush gives 8. After an IDR or a reset the counts
  // start again, so the waiting pictures must leave first or they would sort behind newer ones.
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
      // One push can release several pictures, as an IDR does, or none while the buffer fills.
      for (int out : dpb.push({p.poc, p.idr, p.no_output, p.reset}, i)) order.push_back(out);
      // The limit must hold after each push, not just at the end.
      EXPECT_LE(dpb.size(), c.depth);
    }
    for (int out : dpb.flush()) order.push_back(out);
    EXPECT_EQ(order, c.order);
  }
}

// Frame numbers of the marked references, short-term ones as is, long-term ones as "L<index>".
std::vector<std::string> marked(const ReferenceMarking& marking) {
  std::vector<std::string> out;
  for (const auto& r : marking.references()) {
    out.push_back(r.long_term ? "L" + std::to_string(r.long_term_frame_idx) : std::to_string(r.frame_num));
  }
  // Sorting makes the result independent of the order the marking keeps. It sorts as text, so the
  // expected lists must be written that way: "15" before "5", and the long-term entries after the
  // digits.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(H264References, SlidingWindowAndMemoryOperations) {
  Sps sps = poc_sps(2);
  // The limit covers short-term and long-term frames together.
  sps.max_num_ref_frames = 3;
  struct Step {
    const char* name;
    bool idr;
    std::uint32_t frame_num;
    std::vector<MemoryOperation> operations;
    std::vector<std::string> after;
    bool fails = false;
  };
  // Operations name a frame by its distance from the current one. In frame 5, operation 4 first
  // allows the long-term indexes 0 and 1, operation 3 then turns frame 5 - 1 = 4 into L0, and
  // operation 1 drops 5 - 2 = 3. A failed step leaves the marks as they were. Across the wrap,
  // frame 15 counts as 15 - 16 = -1 when frame 1 arrives, which makes it older than both frames
  // numbered 0.
  const std::vector<Step> steps{
      {"IDR", true, 0, {}, {"0"}},
      {"fills the window", false, 1, {}, {"0", "1"}},
      {"", false, 2, {}, {"0", "1", "2"}},
      {"slides the oldest out", false, 3, {}, {"1", "2", "3"}},
      // Operation 1: picture number 4 - (1 + 1) = 2 goes.
      {"drops one short-term",
       false,
       4,
       {{.operation = 1, .difference_of_pic_nums_minus1 = 1}},
       {"1", "3", "4"}},
      {"long-term needs a maximum index first",
       false,
       5,
       {{.operation = 3, .difference_of_pic_nums_minus1 = 0}},
       {"1", "3", "4"},
       true},
      {"makes frame 4 long-term",
       false,
       5,
       {{.operation = 4, .max_long_term_frame_idx_plus1 = 2},
        {.operation = 3, .difference_of_pic_nums_minus1 = 0},
        {.operation = 1, .difference_of_pic_nums_minus1 = 1}},
       {"1", "5", "L0"}},
      {"the window passes the long-term frame by", false, 6, {}, {"5", "6", "L0"}},
      {"the current frame long-term, replacing index 0",
       false,
       7,
       {{.operation = 1, .difference_of_pic_nums_minus1 = 1}, {.operation = 6, .long_term_frame_idx = 0}},
       {"6", "L0"}},
      {"names a frame that is not marked",
       false,
       8,
       {{.operation = 1, .difference_of_pic_nums_minus1 = 5}},
       {"6", "L0"},
       true},
      {"drops long-term index 0", false, 8, {{.operation = 2, .long_term_pic_num = 0}}, {"6", "8"}},
      {"a reset leaves the current frame alone, as frame 0", false, 9, {{.operation = 5}}, {"0"}},
      {"numbers wrap", false, 15, {}, {"0", "15"}},
      {"", false, 0, {}, {"0", "0", "15"}},
      {"the frame from before the wrap is the oldest", false, 1, {}, {"0", "0", "1"}},
  };
  // One marking lives through all the steps, so each expected list builds on the one before, and a
  // new step belongs at the end or needs the later ones worked out again.
  ReferenceMarking marking;
  std::uint32_t id = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto slice = poc_slice(step.idr, step.frame_num, 0);
    // This flag chooses between the listed operations and the sliding window; without operations
    // the window applies.
    slice.adaptive_ref_pic_marking = !step.operations.empty();
    slice.memory_operations = step.operations;
    const auto result = marking.mark(sps, slice, {}, id++);
    EXPECT_EQ(result.has_value(), !step.fails);
    EXPECT_EQ(marked(marking), step.after);
  }
  // Non-reference pictures change nothing.
  ASSERT_TRUE(marking.mark(sps, poc_slice(false, 1, 0, false), {}, 99));
  EXPECT_EQ(marked(marking), (std::vector<std::string>{"0", "0", "1"}));
}

TEST(H264References, LibX264StreamsNeverLackTheReferencesTheyUse) {
  // B-frames as references, removed again by memory operations.
  const auto stream = testing::encode_h264_stream({.profile = "high",
                                                   .width = 160,
                                                   .height = 96,
                                                   .frames = 50,
                                                   .key_interval = 25,
                                                   .b_frames = 3,
                                                   .x264_params = "b-pyramid=normal:ref=3"});
  ASSERT_TRUE(stream) << stream.error().message();
  ParameterSets sets;
  PocState poc_state;
  ReferenceMarking marking;
  bool saw_operations = false;
  // Follows a decoder's order for each picture: parameter sets, slice headers, order count, then
  // marking.
  for (std::size_t i = 0; i < stream->access_units.size(); ++i) {
    std::optional<SliceHeader> first;
    for (auto nal : kestrune::rtc::split_annex_b(stream->access_units[i])) {
      const auto header = read_nal_header(nal);
      ASSERT_TRUE(header);
      // A slice header can be parsed only with the sets it names, so they have to be stored before
      // the slices that follow in the same access unit.
      if (header->type == nal_type::sps || header->type == nal_type::pps) ASSERT_TRUE(sets.add(nal));
      if (header->type != nal_type::slice && header->type != nal_type::idr) continue;
      const auto slice = parse_slice_header(nal, sets);
      ASSERT_TRUE(slice) << slice.error().message();
      // The picture's first slice stands for the whole picture in the steps after the loop.
      if (!first) first = *slice;
      // Each list refers to marked frames only.
      EXPECT_LE(slice->num_ref_idx_l0_active, marking.references().size()) << i;
      // This is checked before the current picture is marked, since a picture can refer only to
      // what was marked before it.
      EXPECT_LE(slice->num_ref_idx_l1_active, marking.references().size()) << i;
    }
    ASSERT_TRUE(first);
    const Sps& sps = *sets.sps(first->sps_id);
    const auto poc = poc_state.next(sps, *first);
    ASSERT_TRUE(poc);
    saw_operations = saw_operations || !first->memory_operations.empty();
    // Success here means that each operation named a frame that is really marked; a frame lost or
    // kept by mistake would surface as an error or in the limit below.
    ASSERT_TRUE(marking.mark(sps, *first, *poc, static_cast<std::uint32_t>(i))) << i;
    EXPECT_LE(marking.references().size(), sps.max_num_ref_frames);
  }
  // Guards the test itself: a stream without memory operations would pass while exercising just
  // the sliding window.
  EXPECT_TRUE(saw_operations);
}

struct ParsedStream {
  // Presentation indexes of the frames in the order the picture buffer released them.
  std::vector<std::int64_t> output_order;
  std::optional<Sps> sps;
  std::size_t slices = 0;  // the most in one picture
};

// Runs our parser and picture buffer over a stream the way a decoder would.
Result<ParsedStream> parse_stream(const testing::H264Stream& stream) {
  ParsedStream parsed;
  StreamParser parser;
  Dpb<std::int64_t> dpb;
  std::int32_t idr_poc = 0;
  std::int64_t idr_index = 0;
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    // One parser serves the whole stream, as parameter sets and order counts carry over from one
    // access unit to the next.
    const auto picture = KESTRUNE_TRY(parser.parse(stream.access_units[i]));
    if (!picture) return fail("access unit " + std::to_string(i) + " without a picture");
    parsed.sps = picture->sps;
    // The depth must be set before the push, because the push decides by it what may leave.
    dpb.set_reorder_depth(picture->sps.reorder_depth());
    const PictureOrderCount& poc = picture->poc;
    const SliceHeader& first = picture->slice;
    // Order counts start again at an IDR picture, so the check below measures from the last one.
    // With an IDR at frame 10, the picture shown as frame 13 must count 6 more than it.
    if (first.idr()) {
      idr_poc = poc.output;
      idr_index = stream.frame_index[i];
    }
    // libx264 counts two per frame from each IDR picture, in presentation order.
    if (poc.output - idr_poc != 2 * (stream.frame_index[i] - idr_index)) {
      return fail("access unit " + std::to_string(i) + " has order count " + std::to_string(poc.output));
    }
    // Keeps the highest number, so a stream passes the slice check by its fullest picture.
    parsed.slices = std::max(parsed.slices, picture->slices.size());
    // The frame's presentation index travels through the buffer as its payload, which makes the
    // result comparable with the decoder's output order.
    for (auto index :
         dpb.push({poc.output, first.idr(), first.no_output_of_prior_pics, first.has_memory_reset()},
                  stream.frame_index[i])) {
      parsed.output_order.push_back(index);
    }
  }
  // The pictures still waiting at the end of the stream come out here; without this the order
  // would be short by up to the reorder depth.
  for (auto index : dpb.flush()) parsed.output_order.push_back(index);
  return parsed;
}

TEST(H264Streams, ParserAgreesWithLibavcodec) {
  struct Case {
    const char* name;
    testing::H264StreamOptions options;
    std::uint8_t profile_idc;
    std::uint32_t poc_type;
    std::size_t slices;  // per picture
  };
  // 100 x 58 is no multiple of 16, so it is coded as 112 x 64 and width() and height() must take
  // the cropping off. The baseline stream has no B-frames and uses count type 2; those with
  // B-frames need type 0, as decoding and output order differ.
  const std::vector<Case> cases{
      {"baseline, IDR every 10",
       {.profile = "baseline", .width = 320, .height = 240, .frames = 40, .key_interval = 10},
       66,
       2,
       1},
      {"main with B-frames, cropped size",
       {.profile = "main",
        .width = 100,
        .height = 58,
        .frames = 40,
        .key_interval = 250,
        .b_frames = 2,
        .x264_params = "b-pyramid=none"},
       77,
       0,
       1},
      {"high with B-frames as references",
       {.profile = "high",
        .width = 320,
        .height = 240,
        .frames = 60,
        .key_interval = 24,
        .b_frames = 3,
        .x264_params = "b-pyramid=normal"},
       100,
       0,
       1},
      {"high, interlaced, scaling matrices and slices",
       {.profile = "high",
        .width = 176,
        .height = 120,
        .frames = 30,
        .key_interval = 250,
        .b_frames = 2,
        .x264_params = "interlaced=1:cqm=jvt:slices=3"},
       100,
       0,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stream = testing::encode_h264_stream(c.options);
    ASSERT_TRUE(stream) << stream.error().message();
    // One access unit per frame, so that none is still held in the encoder and the indexes line
    // up.
    ASSERT_EQ(stream->access_units.size(), static_cast<std::size_t>(c.options.frames));
    const auto reference = testing::decode_h264_stream(*stream);
    ASSERT_TRUE(reference) << reference.error().message();
    const auto parsed = parse_stream(*stream);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // libavcodec's order is the reference here, not a list worked out by hand.
    EXPECT_EQ(parsed->output_order, reference->output_order);
    ASSERT_TRUE(parsed->sps);
    EXPECT_EQ(parsed->sps->profile_idc, c.profile_idc);
    EXPECT_EQ(parsed->sps->pic_order_cnt_type, c.poc_type);
    EXPECT_EQ(static_cast<int>(parsed->sps->width()), reference->width);
    EXPECT_EQ(static_cast<int>(parsed->sps->height()), reference->height);
    EXPECT_EQ(parsed->sps->chroma_format_idc, 1u);
    EXPECT_EQ(parsed->sps->bit_depth_luma, 8u);
    EXPECT_EQ(parsed->slices, c.slices);
  }
}

TEST(H264Streams, AUnitTwiceOrTwoPicturesInOneAreRefused) {
  const auto stream = testing::encode_h264_stream({.profile = "main", .frames = 3});
  ASSERT_TRUE(stream) << stream.error().message();
  StreamParser parser;
  ASSERT_TRUE(parser.parse(stream->access_units[0]));
  ASSERT_TRUE(parser.parse(stream->access_units[1]));
  // Repeating a unit must be an error, not a second picture: its order count would be taken twice.
  EXPECT_FALSE(parser.parse(stream->access_units[1]));
  auto joined = stream->access_units[1];
  joined.insert(joined.end(), stream->access_units[2].begin(), stream->access_units[2].end());
  EXPECT_FALSE(parser.parse(joined));
  // Parameter sets alone are no picture.
  Bytes sets;
  // Builds a unit of parameter sets alone from the first access unit.
  for (auto nal : kestrune::rtc::split_annex_b(stream->access_units[0])) {
    if ((nal[0] & 0x1F) != nal_type::sps && (nal[0] & 0x1F) != nal_type::pps) continue;
    // The splitter returns units without their start codes, so one has to be put back in front of
    // each.
    sets.insert(sets.end(), {0, 0, 1});
    sets.insert(sets.end(), nal.begin(), nal.end());
  }
  // A new parser has no sets stored, so the picture parameter set found below can only have come
  // from this unit.
  StreamParser fresh;
  const auto sets_only = fresh.parse(sets);
  // There are two levels here: the parse succeeds, and the optional inside it is empty because
  // there was no picture.
  ASSERT_TRUE(sets_only);
  EXPECT_NE(fresh.parameter_sets().pps(0), nullptr);
  EXPECT_FALSE(sets_only->has_value());
}

TEST(H264Streams, ParameterSetsCarryWhatTheEncoderWasAskedFor) {
  // The matrix differs from a flat one at its two ends, and 120 lines are no multiple of 16, so
  // that both scaling lists and cropping have something to show.
  const auto stream = testing::encode_h264_stream(
      {.profile = "high",
       .width = 176,
       .height = 120,
       .frames = 2,
       .b_frames = 0,
       .x264_params = "cqm4iy=10,20,20,20,20,20,20,20,20,20,20,20,20,20,20,21:ref=3"});
  ASSERT_TRUE(stream) << stream.error().message();
  ParameterSets sets;
  for (auto nal : kestrune::rtc::split_annex_b(stream->access_units[0])) {
    const auto header = read_nal_header(nal);
    ASSERT_TRUE(header);
    if (header->type == nal_type::sps || header->type == nal_type::pps) ASSERT_TRUE(sets.add(nal));
  }
  const Sps* sps = sets.sps(0);
  const Pps* pps = sets.pps(0);
  ASSERT_TRUE(sps && pps);
  // libx264 sends its matrices in the picture parameter set.
  EXPECT_TRUE(pps->scaling_matrix_present);
  // Bit 0 stands for the first 4 x 4 list, the one compared below.
  ASSERT_NE(pps->scaling.present & 1, 0);
  std::array<std::uint8_t, 16> intra_y{};
  intra_y.fill(20);
  intra_y[0] = 10;
  // The values arrive in zig-zag order. With all the middle entries equal, the expected array is
  // the same in either order.
  intra_y[15] = 21;  // the last in raster order is the last in zig-zag order too
  EXPECT_EQ(pps->scaling.list_4x4[0], intra_y);
  EXPECT_EQ(sps->max_num_ref_frames, 3u);
  // 120 lines take eight macroblock rows, 128 lines, and the cropping takes the other 8 off again.
  EXPECT_EQ(sps->coded_height(), 128u);
  EXPECT_TRUE(sps->frame_cropping);
  EXPECT_TRUE(pps->transform_8x8_mode);
  EXPECT_TRUE(pps->entropy_coding_mode);
  // The reorder depth checked next is read with this information present; without it a decoder has
  // to assume a depth from the level.
  ASSERT_TRUE(sps->vui);
  // No B-frames: nothing is reordered, and the buffer says so.
  EXPECT_EQ(sps->reorder_depth(), 0u);
}

TEST(H264Streams, TruncatedAndCorruptUnitsAreErrors) {
  const auto stream = testing::encode_h264_stream({.profile = "high", .frames = 1});
  ASSERT_TRUE(stream) << stream.error().message();
  std::vector<Bytes> nals;
  // The units are copied so that they can be cut and altered without touching the stream.
  for (auto nal : kestrune::rtc::split_annex_b(stream->access_units[0]))
    nals.emplace_back(nal.begin(), nal.end());
  ParameterSets sets;
  std::optional<Bytes> sps_nal, pps_nal, slice_nal;
  for (const auto& nal : nals) {
    const auto type = nal[0] & 0x1F;
    if (type == nal_type::sps) sps_nal = nal;
    if (type == nal_type::pps) pps_nal = nal;
    if (type == nal_type::idr) slice_nal = nal;
  }
  // The dereferences below depend on the stream holding all three kinds of unit.
  ASSERT_TRUE(sps_nal && pps_nal && slice_nal);
  // A slice before its parameter sets, a PPS before its SPS.
  EXPECT_FALSE(parse_slice_header(*slice_nal, sets));
  // Parsing a picture parameter set needs the sequence set it names, so the order of the two
  // matters.
  EXPECT_FALSE(sets.add(*pps_nal));
  // Every cut of the SPS before its VUI fails cleanly (the sanitizers watch the reads).
  for (std::size_t n = 1; n < 8; ++n) EXPECT_FALSE(parse_sps(std::span(*sps_nal).first(n))) << n;
  // No result is expected here, because a cut near the end may leave enough to parse. The loop is
  // there for the reads: they must stay inside the shortened span.
  for (std::size_t n = 1; n < sps_nal->size(); ++n) (void)parse_sps(std::span(*sps_nal).first(n));
  // The sets go in one after the other, so that each loop of cuts has just what its parser needs.
  ASSERT_TRUE(sets.add(*sps_nal));
  for (std::size_t n = 1; n < pps_nal->size(); ++n) (void)parse_pps(std::span(*pps_nal).first(n), sets);
  ASSERT_TRUE(sets.add(*pps_nal));
  // One byte is the unit's header and nothing of the slice.
  EXPECT_FALSE(parse_slice_header(std::span(*slice_nal).first(1), sets));
  // The slice must be at least 63 bytes long, as taking a longer prefix than the unit has is
  // undefined.
  for (std::size_t n = 2; n < 64; ++n) (void)parse_slice_header(std::span(*slice_nal).first(n), sets);
  // The uncut slice still parses, so the failures above come from the cuts and not from the unit
  // or the sets.
  EXPECT_TRUE(parse_slice_header(*slice_nal, sets));
  // Other unit types, and a set forbidden bit.
  EXPECT_FALSE(parse_sps(*pps_nal));
  EXPECT_FALSE(parse_slice_header(*sps_nal, sets));
  Bytes forbidden = *sps_nal;
  // The top bit of the header byte must be zero in a valid unit. The rest of the set is unchanged,
  // so this bit alone causes the refusal.
  forbidden[0] |= 0x80;
  EXPECT_FALSE(parse_sps(forbidden));
  // An empty unit has no header byte to read and must give an error.
  EXPECT_FALSE(read_nal_header(Bytes{}));
}

}  // namespace
}  // namespace kestrune::screenshare::h264
