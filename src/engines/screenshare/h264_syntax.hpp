#pragma once
// H.264 header syntax for the Vulkan Video decoder, which is handed parsed
// parameter sets and picture facts rather than parsing them itself: NAL
// headers, emulation-prevention removal, an exp-Golomb bit reader, sequence
// and picture parameter sets, slice headers up to the reference marking, and
// picture order counts (all three types). Every read is bounds checked: a
// malformed unit gives an error, never a read past its end. The output order
// of decoded pictures is h264_syntax_dpb.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace kestrune::screenshare::h264 {

namespace nal_type {
inline constexpr std::uint8_t slice = 1;
inline constexpr std::uint8_t idr = 5;
inline constexpr std::uint8_t sei = 6;
inline constexpr std::uint8_t sps = 7;
inline constexpr std::uint8_t pps = 8;
inline constexpr std::uint8_t access_unit_delimiter = 9;
}  // namespace nal_type

struct NalHeader {
  std::uint8_t ref_idc = 0;  // 0: not used for reference
  std::uint8_t type = 0;
  bool operator==(const NalHeader&) const = default;
};

// The first byte of a NAL unit; an empty unit or a set forbidden bit is an error.
[[nodiscard]] Result<NalHeader> read_nal_header(std::span<const std::uint8_t> nal);

// The raw byte sequence payload: `bytes` with every emulation-prevention byte
// (the 03 of 00 00 03) removed.
[[nodiscard]] std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> bytes);

// Reads bits most significant first; every read past the end is an error.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> rbsp) : data_(rbsp) {}

  [[nodiscard]] Result<std::uint32_t> bits(unsigned count);  // count <= 32
  [[nodiscard]] Result<bool> flag();
  [[nodiscard]] Result<std::uint32_t> ue();  // unsigned exp-Golomb, up to 2^32 - 2
  [[nodiscard]] Result<std::int32_t> se();   // signed exp-Golomb
  // An unsigned exp-Golomb value that must not exceed `max`.
  [[nodiscard]] Result<std::uint32_t> ue_max(std::uint32_t max);
  // A signed exp-Golomb value that must lie within [min, max].
  [[nodiscard]] Result<std::int32_t> se_range(std::int32_t min, std::int32_t max);
  // Whether syntax follows before the RBSP trailing bits.
  [[nodiscard]] bool more_rbsp_data() const;
  [[nodiscard]] std::size_t bits_left() const { return data_.size() * 8 - position_; }
  [[nodiscard]] std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 0;
};

// Scaling lists in the order they are coded (zig-zag scan): 4x4 lists 0-5,
// then 8x8 lists 0-5. A list absent from the stream takes its fall-back rule;
// `use_default` marks the ones that use the default matrix.
struct ScalingLists {
  std::uint16_t present = 0;      // bit i: list i was coded
  std::uint16_t use_default = 0;  // bit i: list i uses the default matrix
  std::array<std::array<std::uint8_t, 16>, 6> list_4x4{};
  std::array<std::array<std::uint8_t, 64>, 6> list_8x8{};
  bool operator==(const ScalingLists&) const = default;
};

struct Vui {
  std::optional<std::uint8_t> aspect_ratio_idc;
  std::uint16_t sar_width = 0;
  std::uint16_t sar_height = 0;
  bool video_full_range = false;
  std::uint8_t colour_primaries = 2;  // 2: unspecified
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
  std::uint32_t num_units_in_tick = 0;  // 0: no timing information
  std::uint32_t time_scale = 0;
  bool fixed_frame_rate = false;
  std::optional<std::uint32_t> max_num_reorder_frames;  // from the bitstream restrictions
  std::optional<std::uint32_t> max_dec_frame_buffering;
  bool operator==(const Vui&) const = default;
};

struct Sps {
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;  // constraint_set0_flag in bit 7 down to set5 in bit 2
  std::uint8_t level_idc = 0;
  std::uint32_t id = 0;
  std::uint32_t chroma_format_idc = 1;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
  bool separate_colour_plane = false;
  std::uint32_t bit_depth_luma = 8;
  std::uint32_t bit_depth_chroma = 8;
  bool qpprime_y_zero_transform_bypass = false;
  bool scaling_matrix_present = false;
  ScalingLists scaling;
  std::uint32_t log2_max_frame_num = 4;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb = 4;  // type 0
  bool delta_pic_order_always_zero = false;      // type 1
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::vector<std::int32_t> offset_for_ref_frame;
  std::uint32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_allowed = false;
  std::uint32_t pic_width_in_mbs = 0;
  std::uint32_t pic_height_in_map_units = 0;
  bool frame_mbs_only = true;
  bool mb_adaptive_frame_field = false;
  bool direct_8x8_inference = false;
  bool frame_cropping = false;
  std::uint32_t crop_left = 0;  // offsets as coded, in crop units
  std::uint32_t crop_right = 0;
  std::uint32_t crop_top = 0;
  std::uint32_t crop_bottom = 0;
  std::optional<Vui> vui;

  [[nodiscard]] std::uint32_t chroma_array_type() const {
    return separate_colour_plane ? 0 : chroma_format_idc;
  }
  [[nodiscard]] std::uint32_t frame_height_in_mbs() const {
    return (frame_mbs_only ? 1 : 2) * pic_height_in_map_units;
  }
  [[nodiscard]] std::uint32_t coded_width() const { return pic_width_in_mbs * 16; }
  [[nodiscard]] std::uint32_t coded_height() const { return frame_height_in_mbs() * 16; }
  // The picture size after cropping, in luma samples.
  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;
  // Frames the decoded picture buffer holds: the VUI's max_dec_frame_buffering,
  // else what the level allows for this picture size (at most 16).
  [[nodiscard]] std::uint32_t dpb_frames() const;
  // Pictures that may precede one in decoding order and follow it in output
  // order: the VUI's max_num_reorder_frames; else none where output order
  // must equal decoding order (order count type 2, the intra profiles); else
  // the whole buffer.
  [[nodiscard]] std::uint32_t reorder_depth() const;
  bool operator==(const Sps&) const = default;
};

struct Pps {
  std::uint32_t id = 0;
  std::uint32_t sps_id = 0;
  bool entropy_coding_mode = false;  // CABAC
  bool bottom_field_pic_order_in_frame_present = false;
  std::uint32_t num_slice_groups = 1;
  std::uint32_t num_ref_idx_l0_default_active = 1;
  std::uint32_t num_ref_idx_l1_default_active = 1;
  bool weighted_pred = false;
  std::uint32_t weighted_bipred_idc = 0;
  std::int32_t pic_init_qp = 26;
  std::int32_t pic_init_qs = 26;
  std::int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present = false;
  bool constrained_intra_pred = false;
  bool redundant_pic_cnt_present = false;
  bool transform_8x8_mode = false;
  bool scaling_matrix_present = false;
  ScalingLists scaling;
  std::int32_t second_chroma_qp_index_offset = 0;  // chroma_qp_index_offset when not coded
  bool operator==(const Pps&) const = default;
};

// The active parameter sets by id, as the stream has sent them.
class ParameterSets {
 public:
  // Parses an SPS or PPS unit and keeps it under its id; a PPS needs its SPS.
  [[nodiscard]] Result<void> add(std::span<const std::uint8_t> nal);
  [[nodiscard]] const Sps* sps(std::uint32_t id) const;
  [[nodiscard]] const Pps* pps(std::uint32_t id) const;

 private:
  std::array<std::optional<Sps>, 32> sps_;
  std::array<std::optional<Pps>, 256> pps_;
};

// Whole NAL units, header byte included.
[[nodiscard]] Result<Sps> parse_sps(std::span<const std::uint8_t> nal);
[[nodiscard]] Result<Pps> parse_pps(std::span<const std::uint8_t> nal, const ParameterSets& sets);

enum class SliceType : std::uint8_t { p = 0, b = 1, i = 2, sp = 3, si = 4 };

struct MemoryOperation {
  std::uint32_t operation = 0;  // memory_management_control_operation, 1 to 6
  std::uint32_t difference_of_pic_nums_minus1 = 0;
  std::uint32_t long_term_pic_num = 0;
  std::uint32_t long_term_frame_idx = 0;
  std::uint32_t max_long_term_frame_idx_plus1 = 0;
  bool operator==(const MemoryOperation&) const = default;
};

// A slice header up to and including the decoded reference picture marking.
struct SliceHeader {
  NalHeader nal;
  std::uint32_t first_mb = 0;
  SliceType slice_type = SliceType::p;
  std::uint32_t pps_id = 0;
  std::uint32_t sps_id = 0;
  std::uint32_t colour_plane_id = 0;
  std::uint32_t frame_num = 0;
  bool field_pic = false;
  bool bottom_field = false;
  std::uint32_t idr_pic_id = 0;
  std::uint32_t pic_order_cnt_lsb = 0;
  std::int32_t delta_pic_order_cnt_bottom = 0;
  std::array<std::int32_t, 2> delta_pic_order_cnt{};
  std::uint32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred = false;
  std::uint32_t num_ref_idx_l0_active = 0;
  std::uint32_t num_ref_idx_l1_active = 0;
  bool no_output_of_prior_pics = false;  // IDR only
  bool long_term_reference = false;      // IDR only
  bool adaptive_ref_pic_marking = false;
  std::vector<MemoryOperation> memory_operations;

  [[nodiscard]] bool idr() const { return nal.type == nal_type::idr; }
  // Operation 5: all references dropped, frame_num and order counts start over.
  [[nodiscard]] bool has_memory_reset() const;
  bool operator==(const SliceHeader&) const = default;
};

// Parses a coded slice unit (NAL types 1 and 5) against its parameter sets.
[[nodiscard]] Result<SliceHeader> parse_slice_header(std::span<const std::uint8_t> nal,
                                                     const ParameterSets& sets);

// Whether `current` is the first slice of a new picture after `previous`
// (the first VCL unit of a primary coded picture).
[[nodiscard]] bool starts_new_picture(const SliceHeader& previous, const SliceHeader& current,
                                      const Sps& sps);

struct PictureOrderCount {
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  std::int32_t picture = 0;  // of the frame (the smaller) or of the field
  // What the picture keeps for output after decoding: differs from `picture`
  // only after a memory reset (operation 5), which moves it to 0.
  std::int32_t output = 0;
};

// Picture order counts of successive pictures in decoding order; the state
// carries what each type needs of the pictures before.
class PocState {
 public:
  // Once per picture, from its first slice.
  [[nodiscard]] Result<PictureOrderCount> next(const Sps& sps, const SliceHeader& slice);

 private:
  // Type 0: of the previous reference picture.
  std::int32_t prev_msb_ = 0;
  std::int32_t prev_lsb_ = 0;
  // Types 1 and 2: of the previous picture.
  std::int64_t prev_frame_num_offset_ = 0;
  std::uint32_t prev_frame_num_ = 0;
  bool prev_memory_reset_ = false;
};

}  // namespace kestrune::screenshare::h264
