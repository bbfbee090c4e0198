#pragma once
// Decoded reference picture marking for frame pictures: which decoded frames
// stay usable for reference, short or long term, after each picture, by the
// sliding window or the picture's memory management operations. A hardware
// decoder is told this set (frame_num, order counts, long-term flag) for
// every picture it decodes, and frees the others' slots. Field pictures and
// frame_num gaps are not followed: their streams are refused.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "screenshare/h264_syntax.hpp"

namespace kestrune::screenshare::h264 {

struct ReferenceFrame {
  std::uint32_t id = 0;  // the caller's name for the decoded frame (its slot)
  std::uint32_t frame_num = 0;
  std::int32_t top_poc = 0;
  std::int32_t bottom_poc = 0;
  bool long_term = false;
  std::uint32_t long_term_frame_idx = 0;
  bool operator==(const ReferenceFrame&) const = default;
};

class ReferenceMarking {
 public:
  // The frames marked for reference, which the next picture may refer to.
  [[nodiscard]] const std::vector<ReferenceFrame>& references() const { return references_; }

  // After decoding frame `id` (`slice` its first slice, `poc` its counts):
  // marks the references for the pictures that follow. A non-reference
  // picture changes nothing. Operations naming frames that are not marked
  // are errors, and leave the marking as it was.
  [[nodiscard]] Result<void> mark(const Sps& sps, const SliceHeader& slice, const PictureOrderCount& poc,
                                  std::uint32_t id);

 private:
  std::vector<ReferenceFrame> references_;
  std::optional<std::uint32_t> max_long_term_frame_idx_;  // none: no long-term frames allowed
};

}  // namespace kestrune::screenshare::h264
