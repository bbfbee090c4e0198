/*
 * Splits an access unit into its units, stores parameter sets as they come and gathers the slices
 * of a single picture around its first slice header. Units are read in order, so a set must
 * precede the slice that uses it.
 */
#include "screenshare/h264_syntax_stream.hpp"

#include <string>

#include "rtc/h264.hpp"

namespace kestrune::screenshare::h264 {

Result<std::optional<ParsedPicture>> StreamParser::parse(std::span<const std::uint8_t> access_unit) {
  std::optional<ParsedPicture> picture;
  for (const auto nal : kestrune::rtc::split_annex_b(access_unit)) {
    const NalHeader header = KESTRUNE_TRY(read_nal_header(nal));
    if (header.type == nal_type::sps || header.type == nal_type::pps) {
      KESTRUNE_TRY(sets_.add(nal));
      continue;
    }
    if (header.type != nal_type::slice && header.type != nal_type::idr) continue;
    SliceHeader slice = KESTRUNE_TRY(parse_slice_header(nal, sets_));
    // Left out before the new-picture test, so a redundant slice neither starts a picture nor
    // joins one.
    if (slice.redundant_pic_cnt > 0) continue;
    if (picture) {
      if (starts_new_picture(picture->slice, slice, picture->sps)) {
        return fail(Error::protocol("h264: two pictures in one access unit"));
      }
      picture->slices.push_back(nal);
      continue;
    }
    const Sps& sps = *sets_.sps(slice.sps_id);
    picture = ParsedPicture{
        .sps = sps, .pps = *sets_.pps(slice.pps_id), .slice = std::move(slice), .poc = {}, .slices = {nal}};
  }
  if (!picture) return std::optional<ParsedPicture>{};
  // A repeated unit would count its picture twice.
  if (previous_ && !starts_new_picture(*previous_, picture->slice, picture->sps)) {
    return fail(Error::protocol("h264: access unit continues the previous picture"));
  }
  // Reached only after the checks above, so a unit refused by them leaves the order counts and the
  // previous slice untouched; parameter sets it carried stay stored.
  picture->poc = KESTRUNE_TRY(poc_.next(picture->sps, picture->slice));
  previous_ = picture->slice;
  return picture;
}

}  // namespace kestrune::screenshare::h264
