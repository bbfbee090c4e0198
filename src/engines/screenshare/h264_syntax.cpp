/*
 * Turns H.264 NAL units into parameter sets, slice headers and picture order counts. A unit is
 * unescaped and then read field by field through BitReader, whose errors end the parse, so a field
 * has to be read in its place even when its value is dropped. `ParameterSets::add` keeps the sets
 * by id: a picture parameter set needs its sequence parameter set added first, and
 * `parse_slice_header` needs both. `PocState::next` carries state from picture to picture, so it
 * is to be called once per picture, in decoding order.
 */
#include "screenshare/h264_syntax.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace kestrune::screenshare::h264 {
namespace {

std::unexpected<Error> malformed(std::string_view what) {
  return fail(Error::protocol("h264: " + std::string(what)));
}

// A slice header never comes near this many bytes: the rest of the slice is
// data, which need not be unescaped to read the header.
constexpr std::size_t kSliceHeaderBytes = 4096;

// The largest picture accepted, in macroblocks per side (16,368 samples).
constexpr std::uint32_t kMaxMbsPerSide = 1023;

// An entry is coded as the difference from the one before, starting from 8. Once `next` is 0 no
// more differences are read and the rest repeats the last value: differences 8 and -16 give 16,
// then 0, so the list is all 16. A 0 at the first entry asks for the default list instead; the
// list then holds only 8s, and the caller must go by `use_default`.
Result<void> read_scaling_list(BitReader& r, std::span<std::uint8_t> list, bool& use_default) {
  std::int32_t last = 8;
  std::int32_t next = 8;
  for (std::size_t j = 0; j < list.size(); ++j) {
    if (next != 0) {
      const std::int32_t delta = KESTRUNE_TRY(r.se_range(-128, 127));
      // `last` is between 1 and 255, so adding 256 keeps the sum positive and the remainder within
      // a byte.
      next = (last + delta + 256) % 256;
      use_default = j == 0 && next == 0;
    }
    list[j] = static_cast<std::uint8_t>(next == 0 ? last : next);
    last = list[j];
  }
  return {};
}

Result<void> read_scaling_lists(BitReader& r, ScalingLists& lists, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!KESTRUNE_TRY(r.flag())) continue;
    // Both masks number the lists alike, the 4x4 ones from 0 and the 8x8 ones from 6, so
    // list_8x8[1] is bit 7. A list that is not sent keeps its bit clear and its contents
    // untouched.
    lists.present |= static_cast<std::uint16_t>(1u << i);
    bool use_default = false;
    if (i < 6) {
      KESTRUNE_TRY(read_scaling_list(r, lists.list_4x4[i], use_default));
    } else {
      KESTRUNE_TRY(read_scaling_list(r, lists.list_8x8[i - 6], use_default));
    }
    if (use_default) lists.use_default |= static_cast<std::uint16_t>(1u << i);
  }
  return {};
}

Result<void> skip_hrd_parameters(BitReader& r) {
  // None of these values is kept, but their length varies, so they must be read to find where the
  // next field starts. The count lies between 1 and 32.
  const std::uint32_t cpb_count = KESTRUNE_TRY(r.ue_max(31)) + 1;
  KESTRUNE_TRY(r.bits(8));  // bit_rate_scale, cpb_size_scale
  for (std::uint32_t i = 0; i < cpb_count; ++i) {
    KESTRUNE_TRY(r.ue());  // bit_rate_value_minus1 (the 32-bit range is allowed)
    KESTRUNE_TRY(r.ue());  // cpb_size_value_minus1
    KESTRUNE_TRY(r.flag());
  }
  KESTRUNE_TRY(r.bits(20));  // four delay and offset lengths of 5 bits
  return {};
}

Result<Vui> read_vui(BitReader& r) {
  Vui vui;
  if (KESTRUNE_TRY(r.flag())) {
    vui.aspect_ratio_idc = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
    if (*vui.aspect_ratio_idc == 255) {  // Extended_SAR
      vui.sar_width = static_cast<std::uint16_t>(KESTRUNE_TRY(r.bits(16)));
      vui.sar_height = static_cast<std::uint16_t>(KESTRUNE_TRY(r.bits(16)));
    }
  }
  // The first flag says whether the second is in the stream at all; the optional groups below work
  // the same way.
  if (KESTRUNE_TRY(r.flag())) KESTRUNE_TRY(r.flag());  // overscan_appropriate_flag
  if (KESTRUNE_TRY(r.flag())) {
    KESTRUNE_TRY(r.bits(3));  // video_format
    vui.video_full_range = KESTRUNE_TRY(r.flag());
    if (KESTRUNE_TRY(r.flag())) {
      vui.colour_primaries = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
      vui.transfer_characteristics = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
      vui.matrix_coefficients = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
    }
  }
  if (KESTRUNE_TRY(r.flag())) {
    KESTRUNE_TRY(r.ue_max(5));  // chroma_sample_loc_type_top_field
    KESTRUNE_TRY(r.ue_max(5));
  }
  if (KESTRUNE_TRY(r.flag())) {
    vui.num_units_in_tick = KESTRUNE_TRY(r.bits(32));
    vui.time_scale = KESTRUNE_TRY(r.bits(32));
    vui.fixed_frame_rate = KESTRUNE_TRY(r.flag());
  }
  const bool nal_hrd = KESTRUNE_TRY(r.flag());
  if (nal_hrd) KESTRUNE_TRY(skip_hrd_parameters(r));
  const bool vcl_hrd = KESTRUNE_TRY(r.flag());
  if (vcl_hrd) KESTRUNE_TRY(skip_hrd_parameters(r));
  // This flag follows when either group was present, which is why both answers are kept beyond the
  // skipping.
  if (nal_hrd || vcl_hrd) KESTRUNE_TRY(r.flag());  // low_delay_hrd_flag
  KESTRUNE_TRY(r.flag());                          // pic_struct_present_flag
  if (KESTRUNE_TRY(r.flag())) {
    KESTRUNE_TRY(r.flag());      // motion_vectors_over_pic_boundaries_flag
    KESTRUNE_TRY(r.ue_max(16));  // max_bytes_per_pic_denom
    KESTRUNE_TRY(r.ue_max(16));  // max_bits_per_mb_denom
    KESTRUNE_TRY(r.ue_max(16));  // log2_max_mv_length_horizontal
    KESTRUNE_TRY(r.ue_max(16));  // log2_max_mv_length_vertical
    // These two feed `reorder_depth` and `dpb_frames`. They stay empty when the group is absent,
    // and those methods then work from the level and the profile.
    vui.max_num_reorder_frames = KESTRUNE_TRY(r.ue_max(16));
    vui.max_dec_frame_buffering = KESTRUNE_TRY(r.ue_max(16));
  }
  return vui;
}

// Names the profiles whose sequence parameter set carries chroma format, bit depths and scaling
// lists. A wrong answer would make `parse_sps` misread the fields that follow the id.
bool has_chroma_syntax(std::uint8_t profile_idc) {
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// MaxDpbMbs of the level limits table.
std::uint32_t max_dpb_mbs(const Sps& sps) {
  // The first constraint flag is the top bit of the byte, so the one numbered 3 is 0x10. Level 1b
  // is coded either as 9 or, in the three profiles below, as 11 with this flag set; without the
  // flag, 11 means level 1.1 and 900 macroblocks.
  const bool constraint_set3 = (sps.constraint_flags & 0x10) != 0;
  const bool level_1b =
      sps.level_idc == 9 || (sps.level_idc == 11 && constraint_set3 &&
                             (sps.profile_idc == 66 || sps.profile_idc == 77 || sps.profile_idc == 88));
  if (level_1b) return 396;
  switch (sps.level_idc) {
    case 10:
      return 396;
    case 11:
      return 900;
    case 12:
    case 13:
    case 20:
      return 2376;
    case 21:
      return 4752;
    case 22:
    case 30:
      return 8100;
    case 31:
      return 18000;
    case 32:
      return 20480;
    case 40:
    case 41:
      return 32768;
    case 42:
      return 34816;
    case 50:
      return 110400;
    case 51:
    case 52:
      return 184320;
    default:
      return 696320;  // levels 6 to 6.2, and levels this table does not know
  }
}

Result<void> skip_ref_pic_list_modification(BitReader& r, std::uint32_t active) {
  if (!KESTRUNE_TRY(r.flag())) return {};
  for (std::uint32_t i = 0;; ++i) {
    // As many commands as there are active references may precede the closing 3: with one active,
    // a second command is read and then refused here. The bound keeps a damaged stream from
    // running the loop through the rest of the data.
    if (i > active) return malformed("too many reference list modifications");
    const std::uint32_t idc = KESTRUNE_TRY(r.ue_max(3));
    if (idc == 3) return {};
    KESTRUNE_TRY(r.ue());  // abs_diff_pic_num_minus1 or long_term_pic_num
  }
}

Result<void> skip_weights(BitReader& r, std::uint32_t count, bool chroma) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (KESTRUNE_TRY(r.flag())) {
      KESTRUNE_TRY(r.se_range(-128, 127));
      KESTRUNE_TRY(r.se_range(-128, 127));
    }
    // The chroma flag is in the stream only when there is chroma, so the order of the && matters.
    // The four values are a weight and an offset for either chroma plane.
    if (chroma && KESTRUNE_TRY(r.flag())) {
      for (int j = 0; j < 4; ++j) KESTRUNE_TRY(r.se_range(-128, 127));
    }
  }
  return {};
}

// The table has one entry per active reference, so the active counts in `s` must be final before
// this runs. List 1 has entries in B slices only.
Result<void> skip_pred_weight_table(BitReader& r, const Sps& sps, const SliceHeader& s) {
  KESTRUNE_TRY(r.ue_max(7));  // luma_log2_weight_denom
  const bool chroma = sps.chroma_array_type() != 0;
  if (chroma) KESTRUNE_TRY(r.ue_max(7));
  KESTRUNE_TRY(skip_weights(r, s.num_ref_idx_l0_active, chroma));
  if (s.slice_type == SliceType::b) KESTRUNE_TRY(skip_weights(r, s.num_ref_idx_l1_active, chroma));
  return {};
}

Result<void> read_ref_pic_marking(BitReader& r, SliceHeader& s) {
  // An IDR picture drops the earlier references anyway, so its slices carry two flags in place of
  // the list of operations.
  if (s.idr()) {
    s.no_output_of_prior_pics = KESTRUNE_TRY(r.flag());
    s.long_term_reference = KESTRUNE_TRY(r.flag());
    return {};
  }
  s.adaptive_ref_pic_marking = KESTRUNE_TRY(r.flag());
  if (!s.adaptive_ref_pic_marking) return {};
  // Each operation changes a reference; more than the buffer can hold is not a stream.
  constexpr std::size_t kMaxOperations = 66;
  for (;;) {
    MemoryOperation op;
    op.operation = KESTRUNE_TRY(r.ue_max(6));
    if (op.operation == 0) return {};
    // Checked after the end marker, so a list of exactly 66 operations still passes.
    if (s.memory_operations.size() == kMaxOperations) return malformed("too many memory operations");
    // Operation 3 has two operands, and the order of these tests is their order in the stream: the
    // difference first, then the long-term index.
    if (op.operation == 1 || op.operation == 3) op.difference_of_pic_nums_minus1 = KESTRUNE_TRY(r.ue());
    if (op.operation == 2) op.long_term_pic_num = KESTRUNE_TRY(r.ue());
    if (op.operation == 3 || op.operation == 6) op.long_term_frame_idx = KESTRUNE_TRY(r.ue_max(16));
    if (op.operation == 4) op.max_long_term_frame_idx_plus1 = KESTRUNE_TRY(r.ue_max(17));
    s.memory_operations.push_back(op);
  }
}

// `PocState::next` adds in 64 bits, where sums of 32-bit offsets do not wrap, and comes back to 32
// bits here. Counts that do not fit are refused, because a wrapped count would put pictures out of
// order.
Result<std::int32_t> narrow(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return malformed("picture order count out of range");
  }
  return static_cast<std::int32_t>(v);
}

}  // namespace

Result<NalHeader> read_nal_header(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return malformed("empty NAL unit");
  if ((nal[0] & 0x80) != 0) return malformed("forbidden bit set");
  // Two bits of reference importance, then five of type: 0x65 gives ref_idc 3 and type 5, an IDR
  // slice.
  return NalHeader{static_cast<std::uint8_t>((nal[0] >> 5) & 3), static_cast<std::uint8_t>(nal[0] & 0x1F)};
}

std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  int zeros = 0;
  for (const std::uint8_t b : bytes) {
    // Encoders put a 03 after two zero bytes so that the payload cannot imitate a start code: 00
    // 00 03 01 stands for 00 00 01. The count restarts after a dropped byte, so 00 00 03 00 00 03
    // loses both of them.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// The length is checked before the first bit is taken, so a refused read leaves the position where
// it was. A count of 0 reads nothing and gives 0, which `ue` relies on.
Result<std::uint32_t> BitReader::bits(unsigned count) {
  if (count > 32) return malformed("bit field wider than 32 bits");
  if (count > bits_left()) return malformed("read past the end of the unit");
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t byte = data_[position_ >> 3];
    // Bits come from the top of a byte down: position 10 is in byte 1, two bits from its top, so
    // the shift is 5.
    value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
    ++position_;
  }
  return static_cast<std::uint32_t>(value);
}

Result<bool> BitReader::flag() { return KESTRUNE_TRY(bits(1)) != 0; }

// The code is n zeros, a one and n more bits, and stands for 2^n - 1 plus those bits: 00101 gives
// 3 + 1 = 4. With at most 31 zeros the largest value is 2^32 - 2, so the cast loses nothing and a
// caller may add 1 without wrapping.
Result<std::uint32_t> BitReader::ue() {
  unsigned zeros = 0;
  while (!KESTRUNE_TRY(flag())) {
    if (++zeros > 31) return malformed("exp-Golomb code too long");
  }
  const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + KESTRUNE_TRY(bits(zeros));
  return static_cast<std::uint32_t>(value);
}

// Odd codes are positive and even ones negative: 1, 2, 3, 4 stand for 1, -1, 2, -2. The largest
// code gives -(2^31 - 1), so the result fits and the lowest 32-bit value does not occur.
Result<std::int32_t> BitReader::se() {
  const std::uint64_t k = KESTRUNE_TRY(ue());
  const std::int64_t v = (k & 1) ? static_cast<std::int64_t>((k + 1) / 2) : -static_cast<std::int64_t>(k / 2);
  return static_cast<std::int32_t>(v);
}

Result<std::uint32_t> BitReader::ue_max(std::uint32_t max) {
  const std::uint32_t v = KESTRUNE_TRY(ue());
  if (v > max) return malformed("value " + std::to_string(v) + " above its limit " + std::to_string(max));
  return v;
}

Result<std::int32_t> BitReader::se_range(std::int32_t min, std::int32_t max) {
  const std::int32_t v = KESTRUNE_TRY(se());
  if (v < min || v > max) return malformed("value " + std::to_string(v) + " out of its range");
  return v;
}

// `parse_pps` uses this to tell whether the optional end of the set is there. If the last byte
// that is not zero is 0x58, three zero bits follow its lowest set bit, so the stop bit is at index
// 4 of that byte, and data is left while the position is before it.
bool BitReader::more_rbsp_data() const {
  // The last set bit of the unit is the stop bit; zero bytes may follow it.
  std::size_t last = data_.size();
  while (last > 0 && data_[last - 1] == 0) --last;
  // An empty or all-zero unit has no stop bit. Returning here also lets the search below end, as
  // the byte it looks at has a bit set.
  if (last == 0) return false;
  const std::uint8_t byte = data_[last - 1];
  unsigned trailing = 0;
  while (((byte >> trailing) & 1u) == 0) ++trailing;
  const std::size_t stop_bit = (last - 1) * 8 + (7 - trailing);
  return position_ < stop_bit;
}

// Horizontal cropping is counted in chroma samples, which span two luma samples when chroma is
// halved in width and one otherwise.
std::uint32_t Sps::width() const {
  const std::uint32_t unit_x = chroma_array_type() == 0 || chroma_format_idc == 3 ? 1 : 2;
  return coded_width() - unit_x * (crop_left + crop_right);
}

// With a coded height of 1088, chroma halved in height and frame macroblocks only, the unit is 2
// and a crop_bottom of 4 leaves 1080. The unit doubles when fields are possible, since a crop then
// takes lines from both.
std::uint32_t Sps::height() const {
  const std::uint32_t sub_height = chroma_array_type() == 1 ? 2 : 1;
  const std::uint32_t unit_y = sub_height * (frame_mbs_only ? 1 : 2);
  return coded_height() - unit_y * (crop_top + crop_bottom);
}

// The stream's own figure wins; otherwise the level's macroblock limit is divided by the picture
// size. Level 4 allows 32768, and a picture of 120 by 68 macroblocks takes 8160, which gives 4
// frames. For a parsed set the result lies between 1 and 16, as `read_vui` accepts no more than
// 16.
std::uint32_t Sps::dpb_frames() const {
  if (vui && vui->max_dec_frame_buffering) return std::max<std::uint32_t>(*vui->max_dec_frame_buffering, 1);
  const std::uint32_t frame_mbs = std::max<std::uint32_t>(pic_width_in_mbs * frame_height_in_mbs(), 1);
  return std::clamp<std::uint32_t>(max_dpb_mbs(*this) / frame_mbs, 1, 16);
}

// Counts the pictures that may have to wait before output. It is 0 where output follows decoding
// order, which is so for order count type 2 and for profiles that are intra only. With nothing to
// go by, the whole buffer is assumed: too large a depth costs delay, too small a one could show
// pictures out of order.
std::uint32_t Sps::reorder_depth() const {
  if (vui && vui->max_num_reorder_frames) return std::min(*vui->max_num_reorder_frames, dpb_frames());
  const bool constraint_set3 = (constraint_flags & 0x10) != 0;
  const bool intra_profile =
      profile_idc == 44 ||
      (constraint_set3 && (profile_idc == 86 || profile_idc == 100 || profile_idc == 110 ||
                           profile_idc == 122 || profile_idc == 244));
  if (pic_order_cnt_type == 2 || intra_profile) return 0;
  return dpb_frames();
}

Result<Sps> parse_sps(std::span<const std::uint8_t> nal) {
  const NalHeader header = KESTRUNE_TRY(read_nal_header(nal));
  if (header.type != nal_type::sps) return malformed("not a sequence parameter set");
  const auto rbsp = unescape_rbsp(nal.subspan(1));
  BitReader r(rbsp);
  Sps sps;
  sps.profile_idc = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
  sps.constraint_flags = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
  sps.level_idc = static_cast<std::uint8_t>(KESTRUNE_TRY(r.bits(8)));
  sps.id = KESTRUNE_TRY(r.ue_max(31));
  if (has_chroma_syntax(sps.profile_idc)) {
    sps.chroma_format_idc = KESTRUNE_TRY(r.ue_max(3));
    if (sps.chroma_format_idc == 3) sps.separate_colour_plane = KESTRUNE_TRY(r.flag());
    sps.bit_depth_luma = KESTRUNE_TRY(r.ue_max(6)) + 8;
    sps.bit_depth_chroma = KESTRUNE_TRY(r.ue_max(6)) + 8;
    sps.qpprime_y_zero_transform_bypass = KESTRUNE_TRY(r.flag());
    sps.scaling_matrix_present = KESTRUNE_TRY(r.flag());
    if (sps.scaling_matrix_present) {
      // Six 4x4 lists and two 8x8 ones, or six 8x8 ones when chroma has full resolution.
      KESTRUNE_TRY(read_scaling_lists(r, sps.scaling, sps.chroma_format_idc != 3 ? 8 : 12));
    }
  }
  // Stored less 4, so frame numbers are 4 to 16 bits wide; `parse_slice_header` reads that many
  // bits.
  sps.log2_max_frame_num = KESTRUNE_TRY(r.ue_max(12)) + 4;
  sps.pic_order_cnt_type = KESTRUNE_TRY(r.ue_max(2));
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb = KESTRUNE_TRY(r.ue_max(12)) + 4;
  } else if (sps.pic_order_cnt_type == 1) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    sps.delta_pic_order_always_zero = KESTRUNE_TRY(r.flag());
    sps.offset_for_non_ref_pic = KESTRUNE_TRY(r.se_range(-kMax, kMax));
    sps.offset_for_top_to_bottom_field = KESTRUNE_TRY(r.se_range(-kMax, kMax));
    // May be 0, which leaves the list of offsets empty; `PocState::next` tests for that before it
    // divides by the length.
    const std::uint32_t cycle = KESTRUNE_TRY(r.ue_max(255));
    for (std::uint32_t i = 0; i < cycle; ++i)
      sps.offset_for_ref_frame.push_back(KESTRUNE_TRY(r.se_range(-kMax, kMax)));
  }
  sps.max_num_ref_frames = KESTRUNE_TRY(r.ue_max(16));
  sps.gaps_in_frame_num_allowed = KESTRUNE_TRY(r.flag());
  // The limit applies to the coded value, which is one less than the size, so a side has 1 to 1023
  // macroblocks. The number of macroblocks in a picture therefore stays far within 32 bits.
  sps.pic_width_in_mbs = KESTRUNE_TRY(r.ue_max(kMaxMbsPerSide - 1)) + 1;
  sps.pic_height_in_map_units = KESTRUNE_TRY(r.ue_max(kMaxMbsPerSide - 1)) + 1;
  sps.frame_mbs_only = KESTRUNE_TRY(r.flag());
  if (!sps.frame_mbs_only) sps.mb_adaptive_frame_field = KESTRUNE_TRY(r.flag());
  sps.direct_8x8_inference = KESTRUNE_TRY(r.flag());
  sps.frame_cropping = KESTRUNE_TRY(r.flag());
  if (sps.frame_cropping) {
    // Bounds a single crop to 16368, so that two of them times a unit of at most 4 cannot wrap in
    // the comparison below.
    constexpr std::uint32_t kMaxCrop = kMaxMbsPerSide * 16;
    sps.crop_left = KESTRUNE_TRY(r.ue_max(kMaxCrop));
    sps.crop_right = KESTRUNE_TRY(r.ue_max(kMaxCrop));
    sps.crop_top = KESTRUNE_TRY(r.ue_max(kMaxCrop));
    sps.crop_bottom = KESTRUNE_TRY(r.ue_max(kMaxCrop));
    // Width and height are computed unsigned: the crop must leave a picture.
    const std::uint32_t unit_x = sps.chroma_array_type() == 0 || sps.chroma_format_idc == 3 ? 1 : 2;
    const std::uint32_t unit_y = (sps.chroma_array_type() == 1 ? 2 : 1) * (sps.frame_mbs_only ? 1 : 2);
    if (unit_x * (sps.crop_left + sps.crop_right) >= sps.coded_width() ||
        unit_y * (sps.crop_top + sps.crop_bottom) >= sps.coded_height()) {
      return malformed("cropping leaves no picture");
    }
  }
  if (KESTRUNE_TRY(r.flag())) {
    // Encoders have been known to write a short VUI; what precedes it is all
    // decoding needs, so an unreadable VUI counts as absent.
    auto vui = read_vui(r);
    if (vui) sps.vui = std::move(*vui);
  }
  return sps;
}

Result<Pps> parse_pps(std::span<const std::uint8_t> nal, const ParameterSets& sets) {
  const NalHeader header = KESTRUNE_TRY(read_nal_header(nal));
  if (header.type != nal_type::pps) return malformed("not a picture parameter set");
  const auto rbsp = unescape_rbsp(nal.subspan(1));
  BitReader r(rbsp);
  Pps pps;
  pps.id = KESTRUNE_TRY(r.ue_max(255));
  pps.sps_id = KESTRUNE_TRY(r.ue_max(31));
  // Needed during the parse itself: the picture size, bit depth and chroma format from this set
  // decide what the fields below may hold and how many there are.
  const Sps* sps = sets.sps(pps.sps_id);
  if (!sps) return malformed("picture parameter set for an unknown sequence parameter set");
  pps.entropy_coding_mode = KESTRUNE_TRY(r.flag());
  pps.bottom_field_pic_order_in_frame_present = KESTRUNE_TRY(r.flag());
  pps.num_slice_groups = KESTRUNE_TRY(r.ue_max(7)) + 1;
  // The slice groups' layout is not kept; it is read only to reach the fields behind it. Type 1
  // has no fields of its own and so no branch.
  if (pps.num_slice_groups > 1) {
    const std::uint32_t map_type = KESTRUNE_TRY(r.ue_max(6));
    if (map_type == 0) {
      for (std::uint32_t i = 0; i < pps.num_slice_groups; ++i) KESTRUNE_TRY(r.ue());
    } else if (map_type == 2) {
      for (std::uint32_t i = 0; i + 1 < pps.num_slice_groups; ++i) {
        KESTRUNE_TRY(r.ue());
        KESTRUNE_TRY(r.ue());
      }
    } else if (map_type >= 3 && map_type <= 5) {
      KESTRUNE_TRY(r.flag());
      KESTRUNE_TRY(r.ue());
    } else if (map_type == 6) {
      const std::uint32_t units = KESTRUNE_TRY(r.ue()) + 1u;
      // Comparing with the picture's size before the loop bounds the number of entries by
      // something already checked.
      if (units != sps->pic_width_in_mbs * sps->pic_height_in_map_units) {
        return malformed("slice group map of the wrong size");
      }
      // The smallest width that can number the groups: 3 groups take 2 bits, 8 take 3.
      unsigned id_bits = 0;
      while ((1u << id_bits) < pps.num_slice_groups) ++id_bits;
      for (std::uint32_t i = 0; i < units; ++i) KESTRUNE_TRY(r.bits(id_bits));
    }
  }
  pps.num_ref_idx_l0_default_active = KESTRUNE_TRY(r.ue_max(31)) + 1;
  pps.num_ref_idx_l1_default_active = KESTRUNE_TRY(r.ue_max(31)) + 1;
  pps.weighted_pred = KESTRUNE_TRY(r.flag());
  pps.weighted_bipred_idc = KESTRUNE_TRY(r.bits(2));
  if (pps.weighted_bipred_idc > 2) return malformed("weighted_bipred_idc 3");
  // An extra bit of luma depth extends the range downwards by 6. At 8 bits the coded value runs
  // from -26 to 25 and the result from 0 to 51; at 10 bits `qp_low` is -12 and the result starts
  // at -12.
  const auto qp_low = -static_cast<std::int32_t>(6 * (sps->bit_depth_luma - 8));
  pps.pic_init_qp = 26 + KESTRUNE_TRY(r.se_range(-26 + qp_low, 25));
  pps.pic_init_qs = 26 + KESTRUNE_TRY(r.se_range(-26, 25));
  pps.chroma_qp_index_offset = KESTRUNE_TRY(r.se_range(-12, 12));
  pps.deblocking_filter_control_present = KESTRUNE_TRY(r.flag());
  pps.constrained_intra_pred = KESTRUNE_TRY(r.flag());
  pps.redundant_pic_cnt_present = KESTRUNE_TRY(r.flag());
  // Set before the optional end is looked at, because a set without it uses the first offset for
  // both chroma planes.
  pps.second_chroma_qp_index_offset = pps.chroma_qp_index_offset;
  // No flag announces these fields; payload left before the stop bit is the only sign of them.
  if (r.more_rbsp_data()) {
    pps.transform_8x8_mode = KESTRUNE_TRY(r.flag());
    pps.scaling_matrix_present = KESTRUNE_TRY(r.flag());
    if (pps.scaling_matrix_present) {
      // The 8x8 lists are sent only when the 8x8 transform is on, so the count is 6, 8 or 12.
      const std::size_t lists = 6 + (pps.transform_8x8_mode ? (sps->chroma_format_idc != 3 ? 2 : 6) : 0);
      KESTRUNE_TRY(read_scaling_lists(r, pps.scaling, lists));
    }
    pps.second_chroma_qp_index_offset = KESTRUNE_TRY(r.se_range(-12, 12));
  }
  return pps;
}

Result<void> ParameterSets::add(std::span<const std::uint8_t> nal) {
  const NalHeader header = KESTRUNE_TRY(read_nal_header(nal));
  if (header.type == nal_type::sps) {
    // The unit is parsed completely before it is stored, so a broken one leaves an earlier set
    // with the same id in place, while a good one replaces it.
    Sps sps = KESTRUNE_TRY(parse_sps(nal));
    sps_[sps.id] = std::move(sps);
    return {};
  }
  if (header.type == nal_type::pps) {
    Pps pps = KESTRUNE_TRY(parse_pps(nal, *this));
    pps_[pps.id] = std::move(pps);
    return {};
  }
  return malformed("not a parameter set");
}

const Sps* ParameterSets::sps(std::uint32_t id) const {
  // The pointer leads into the stored set, so adding another set with this id changes what it
  // shows. An id that is out of range or was never filled gives null.
  return id < sps_.size() && sps_[id] ? &*sps_[id] : nullptr;
}

const Pps* ParameterSets::pps(std::uint32_t id) const {
  return id < pps_.size() && pps_[id] ? &*pps_[id] : nullptr;
}

bool SliceHeader::has_memory_reset() const {
  // Operation 5 drops all references, after which `PocState::next` starts its counting afresh.
  return std::ranges::any_of(memory_operations, [](const MemoryOperation& op) { return op.operation == 5; });
}

Result<SliceHeader> parse_slice_header(std::span<const std::uint8_t> nal, const ParameterSets& sets) {
  SliceHeader s;
  s.nal = KESTRUNE_TRY(read_nal_header(nal));
  if (s.nal.type != nal_type::slice && s.nal.type != nal_type::idr) return malformed("not a coded slice");
  if (s.idr() && s.nal.ref_idc == 0) return malformed("IDR slice not used for reference");
  // The subtraction cannot wrap, since `read_nal_header` has already refused an empty unit.
  const auto rbsp = unescape_rbsp(nal.subspan(1, std::min(nal.size() - 1, kSliceHeaderBytes)));
  BitReader r(rbsp);
  s.first_mb = KESTRUNE_TRY(r.ue());
  const std::uint32_t type = KESTRUNE_TRY(r.ue_max(9));
  s.slice_type = static_cast<SliceType>(type % 5);
  if (s.idr() && s.slice_type != SliceType::i && s.slice_type != SliceType::si) {
    return malformed("IDR slice that is not intra");
  }
  s.pps_id = KESTRUNE_TRY(r.ue_max(255));
  const Pps* pps = sets.pps(s.pps_id);
  if (!pps) return malformed("slice for an unknown picture parameter set");
  const Sps* sps = sets.sps(pps->sps_id);
  if (!sps) return malformed("slice for an unknown sequence parameter set");
  s.sps_id = pps->sps_id;
  if (s.first_mb >= sps->pic_width_in_mbs * sps->frame_height_in_mbs())
    return malformed("first_mb_in_slice past the picture");
  if (sps->separate_colour_plane) s.colour_plane_id = KESTRUNE_TRY(r.bits(2));
  // From here on the parameter sets decide which fields exist and how wide they are, so `sets`
  // must hold the ones in force for this slice.
  s.frame_num = KESTRUNE_TRY(r.bits(sps->log2_max_frame_num));
  if (!sps->frame_mbs_only) {
    s.field_pic = KESTRUNE_TRY(r.flag());
    if (s.field_pic) s.bottom_field = KESTRUNE_TRY(r.flag());
  }
  if (s.idr()) s.idr_pic_id = KESTRUNE_TRY(r.ue_max(65535));
  if (sps->pic_order_cnt_type == 0) {
    s.pic_order_cnt_lsb = KESTRUNE_TRY(r.bits(sps->log2_max_pic_order_cnt_lsb));
    // Only a frame holding both fields has a second count to adjust; a field picture has just one.
    if (pps->bottom_field_pic_order_in_frame_present && !s.field_pic)
      s.delta_pic_order_cnt_bottom = KESTRUNE_TRY(r.se());
  }
  if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero) {
    s.delta_pic_order_cnt[0] = KESTRUNE_TRY(r.se());
    if (pps->bottom_field_pic_order_in_frame_present && !s.field_pic)
      s.delta_pic_order_cnt[1] = KESTRUNE_TRY(r.se());
  }
  if (pps->redundant_pic_cnt_present) s.redundant_pic_cnt = KESTRUNE_TRY(r.ue_max(127));
  const bool b = s.slice_type == SliceType::b;
  const bool p = s.slice_type == SliceType::p || s.slice_type == SliceType::sp;
  if (b) s.direct_spatial_mv_pred = KESTRUNE_TRY(r.flag());
  s.num_ref_idx_l0_active = p || b ? pps->num_ref_idx_l0_default_active : 0;
  s.num_ref_idx_l1_active = b ? pps->num_ref_idx_l1_default_active : 0;
  // The override replaces the defaults taken above. The && leaves the flag unread in intra slices,
  // which do not have it.
  if ((p || b) && KESTRUNE_TRY(r.flag())) {
    s.num_ref_idx_l0_active = KESTRUNE_TRY(r.ue_max(31)) + 1;
    if (b) s.num_ref_idx_l1_active = KESTRUNE_TRY(r.ue_max(31)) + 1;
  }
  if (p || b) KESTRUNE_TRY(skip_ref_pic_list_modification(r, s.num_ref_idx_l0_active));
  if (b) KESTRUNE_TRY(skip_ref_pic_list_modification(r, s.num_ref_idx_l1_active));
  // A table is sent only for explicit weights. With weighted_bipred_idc 2 the decoder derives them
  // from picture distances, so there is nothing to skip.
  if ((pps->weighted_pred && p) || (pps->weighted_bipred_idc == 1 && b))
    KESTRUNE_TRY(skip_pred_weight_table(r, *sps, s));
  // Pictures not used for reference have no marking. Parsing stops after it, so the header's
  // remaining fields stay unread.
  if (s.nal.ref_idc != 0) KESTRUNE_TRY(read_ref_pic_marking(r, s));
  return s;
}

bool starts_new_picture(const SliceHeader& previous, const SliceHeader& current, const Sps& sps) {
  if (previous.frame_num != current.frame_num || previous.pps_id != current.pps_id ||
      previous.field_pic != current.field_pic || previous.bottom_field != current.bottom_field) {
    return true;
  }
  // Slices of one picture agree on being a reference or not, but need not share the value: 3 after
  // 2 is no boundary, 0 after 2 is one.
  if ((previous.nal.ref_idc == 0) != (current.nal.ref_idc == 0)) return true;
  if (sps.pic_order_cnt_type == 0 &&
      (previous.pic_order_cnt_lsb != current.pic_order_cnt_lsb ||
       previous.delta_pic_order_cnt_bottom != current.delta_pic_order_cnt_bottom)) {
    return true;
  }
  if (sps.pic_order_cnt_type == 1 && previous.delta_pic_order_cnt != current.delta_pic_order_cnt) return true;
  if (previous.idr() != current.idr()) return true;
  // Two IDR pictures in a row can agree in everything compared above, so their id has to tell them
  // apart.
  return previous.idr() && previous.idr_pic_id != current.idr_pic_id;
}

Result<PictureOrderCount> PocState::next(const Sps& sps, const SliceHeader& slice) {
  const bool reference = slice.nal.ref_idc != 0;
  const bool reset = slice.has_memory_reset();
  std::int64_t top = 0;
  std::int64_t bottom = 0;
  if (sps.pic_order_cnt_type == 0) {
    // The slice sends only the low part of the count, and the high part is chosen so that the step
    // from the last reference is the short one. With max_lsb 16, going from 14 to 2 means a wrap
    // forwards, so the high part grows by 16; going from 2 to 14 means a picture from before the
    // wrap, so it shrinks by 16.
    const std::int64_t max_lsb = std::int64_t{1} << sps.log2_max_pic_order_cnt_lsb;
    const std::int64_t prev_msb = slice.idr() ? 0 : prev_msb_;
    const std::int64_t prev_lsb = slice.idr() ? 0 : prev_lsb_;
    const std::int64_t lsb = slice.pic_order_cnt_lsb;
    std::int64_t msb = prev_msb;
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = prev_msb + max_lsb;
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = prev_msb - max_lsb;
    }
    top = msb + lsb;
    bottom = slice.field_pic ? msb + lsb : top + slice.delta_pic_order_cnt_bottom;
    // Only a reference picture becomes the base for the next comparison.
    if (reference) {
      prev_msb_ = KESTRUNE_TRY(narrow(msb));
      prev_lsb_ = static_cast<std::int32_t>(lsb);
    }
  } else {
    const std::int64_t max_frame_num = std::int64_t{1} << sps.log2_max_frame_num;
    const std::int64_t prev_offset = prev_memory_reset_ ? 0 : prev_frame_num_offset_;
    std::int64_t offset = prev_offset;
    if (slice.idr()) {
      offset = 0;
    } else if (prev_frame_num_ > slice.frame_num) {
      // The frame number has wrapped: with max_frame_num 16, going from 15 to 0 adds 16 here, so
      // offset plus frame number carries on at 16.
      offset = prev_offset + max_frame_num;
    }
    if (sps.pic_order_cnt_type == 1) {
      const auto cycle = static_cast<std::int64_t>(sps.offset_for_ref_frame.size());
      // Staying at 0 for an empty cycle also keeps the divisions below from being reached.
      std::int64_t abs_frame_num = cycle != 0 ? offset + slice.frame_num : 0;
      // A picture not used for reference is counted from the reference before it and shifted by
      // its own offset further down.
      if (!reference && abs_frame_num > 0) --abs_frame_num;
      std::int64_t expected = 0;
      if (abs_frame_num > 0) {
        std::int64_t per_cycle = 0;
        for (const std::int32_t o : sps.offset_for_ref_frame) per_cycle += o;
        // With offsets {2, 4} and abs_frame_num 3 there is one full cycle worth 6, and in_cycle is
        // 0, so the expected count is 6 + 2 = 8.
        const std::int64_t cycles = (abs_frame_num - 1) / cycle;
        const std::int64_t in_cycle = (abs_frame_num - 1) % cycle;
        expected = cycles * per_cycle;
        for (std::int64_t i = 0; i <= in_cycle; ++i)
          expected += sps.offset_for_ref_frame[static_cast<std::size_t>(i)];
      }
      if (!reference) expected += sps.offset_for_non_ref_pic;
      if (!slice.field_pic) {
        top = expected + slice.delta_pic_order_cnt[0];
        bottom = top + sps.offset_for_top_to_bottom_field + slice.delta_pic_order_cnt[1];
      } else if (!slice.bottom_field) {
        top = bottom = expected + slice.delta_pic_order_cnt[0];
      } else {
        top = bottom = expected + sps.offset_for_top_to_bottom_field + slice.delta_pic_order_cnt[0];
      }
    } else {
      std::int64_t temp = 0;
      // Type 2 puts pictures out in decoding order. A reference gets twice its running number and
      // any other picture one less, so frame 3 gives 6 or 5, and 5 still comes after the 4 of
      // reference frame 2.
      if (!slice.idr()) temp = 2 * (offset + slice.frame_num) - (reference ? 0 : 1);
      top = bottom = temp;
    }
    prev_frame_num_offset_ = offset;
    // After a memory reset the next picture compares its frame number with 0, and
    // `prev_memory_reset_` makes it ignore the stored offset.
    prev_frame_num_ = reset ? 0 : slice.frame_num;
  }
  PictureOrderCount poc;
  poc.top = KESTRUNE_TRY(narrow(top));
  poc.bottom = KESTRUNE_TRY(narrow(bottom));
  // A frame is ordered by the earlier of its two fields, a single field by its own count.
  poc.picture =
      !slice.field_pic ? std::min(poc.top, poc.bottom) : (slice.bottom_field ? poc.bottom : poc.top);
  // The picture with the reset starts a new sequence of counts, so its output position is 0, while
  // `picture` keeps the count as computed.
  poc.output = reset ? 0 : poc.picture;
  if (reset && reference && sps.pic_order_cnt_type == 0) {
    // After the reset the picture's own counts are taken relative to it.
    prev_msb_ = 0;
    // A frame with top 21 and bottom 20 has a picture count of 20, so 1 is kept as the low part
    // for the next picture.
    prev_lsb_ = slice.field_pic && slice.bottom_field ? 0 : poc.top - poc.picture;
  }
  // Stored last, because the branch above still needs the previous picture's value.
  prev_memory_reset_ = reset;
  return poc;
}

}  // namespace kestrune::screenshare::h264
