// Feeds an arbitrary Annex B stream to the H.264 header parser the way the
// decoder does: parameter sets, slice headers, order counts and the picture
// buffer and the reference marking. Besides crashes, a buffer holding more
// than its depth, or more references than the stream allows, is a fault.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "rtc/h264.hpp"
#include "screenshare/h264_syntax.hpp"
#include "screenshare/h264_syntax_dpb.hpp"
#include "screenshare/h264_syntax_refs.hpp"
#include "screenshare/h264_syntax_stream.hpp"

namespace {

using namespace kestrune::screenshare::h264;

void require(bool holds) {
  if (!holds) std::abort();
}

void bits(std::span<const std::uint8_t> in) {
  BitReader r(in);
  (void)r.more_rbsp_data();
  while (r.bits_left() > 0) {
    const std::size_t before = r.bits_left();
    if (!r.se()) break;
    require(r.bits_left() < before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  bits(in);
  ParameterSets sets;
  PocState poc;
  Dpb<int> dpb;
  ReferenceMarking marking;
  std::optional<SliceHeader> previous;
  int picture = 0;
  for (auto nal : kestrune::rtc::split_annex_b(in)) {
    const auto header = read_nal_header(nal);
    if (!header) continue;
    if (header->type == nal_type::sps || header->type == nal_type::pps) {
      (void)sets.add(nal);
      if (const Sps* sps = sets.sps(0)) {
        require(sps->width() > 0 && sps->height() > 0 && sps->width() <= sps->coded_width());
        require(sps->reorder_depth() <= 16 && sps->dpb_frames() <= 16);
      }
      continue;
    }
    auto slice = parse_slice_header(nal, sets);
    if (!slice) continue;
    const Sps* sps = sets.sps(slice->sps_id);
    require(sps != nullptr);
    if (previous && !starts_new_picture(*previous, *slice, *sps)) continue;
    previous = *slice;
    const auto count = poc.next(*sps, *slice);
    if (!count) continue;
    // A non-reference picture marks nothing, whatever a replaced SPS now says.
    if (marking.mark(*sps, *slice, *count, static_cast<std::uint32_t>(picture)) && slice->nal.ref_idc != 0) {
      require(marking.references().size() <= std::max<std::uint32_t>(sps->max_num_ref_frames, 1));
    }
    dpb.set_reorder_depth(sps->reorder_depth());
    (void)dpb.push({count->output, slice->idr(), slice->no_output_of_prior_pics, slice->has_memory_reset()},
                   picture++);
    require(dpb.size() <= dpb.reorder_depth());
  }
  (void)dpb.flush();
  // And the whole input as one access unit, as the decoder takes it.
  StreamParser parser;
  if (const auto picture = parser.parse(in); picture && *picture) require(!(*picture)->slices.empty());
  return 0;
}
