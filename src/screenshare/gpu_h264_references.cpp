#include "screenshare/gpu_h264_references.hpp"

#include <algorithm>

namespace kestrune::screenshare::gpu {

bool ReferenceFrames::holds_slot(std::uint32_t slot) const {
  return std::any_of(frames_.begin(), frames_.end(), [&](const ReferenceFrame& r) { return r.slot == slot; });
}

std::optional<ReferenceFrame> ReferenceFrames::evict_oldest() {
  if (frames_.empty()) return std::nullopt;
  ReferenceFrame oldest = frames_.front();
  frames_.erase(frames_.begin());
  return oldest;
}

void ReferenceFrames::mark(const h264::SliceHeader& slice, const h264::Sps& sps, std::uint32_t slot,
                           std::int32_t poc) {
  const std::int64_t max_frame_num = std::int64_t(1) << sps.log2_max_frame_num;
  // PicNum of a short-term frame: its frame_num, less MaxFrameNum when it
  // was coded before the last wrap.
  auto pic_num = [&](const ReferenceFrame& r) {
    return r.frame_num > slice.frame_num ? std::int64_t(r.frame_num) - max_frame_num : std::int64_t(r.frame_num);
  };
  auto long_term_with = [&](std::uint32_t idx) {
    return [idx](const ReferenceFrame& r) { return r.long_term && r.long_term_frame_idx == idx; };
  };
  ReferenceFrame current{slot, slice.frame_num, poc, false, 0};
  if (slice.idr()) {
    frames_.clear();
    current.long_term = slice.long_term_reference;
    frames_.push_back(current);
    return;
  }
  if (slice.adaptive_ref_pic_marking) {
    for (const auto& op : slice.memory_operations) {
      const std::int64_t pic_num_x =
          std::int64_t(slice.frame_num) - (std::int64_t(op.difference_of_pic_nums_minus1) + 1);
      auto short_term_x = [&](const ReferenceFrame& r) { return !r.long_term && pic_num(r) == pic_num_x; };
      switch (op.operation) {
        case 1:  // a short-term frame is no longer a reference
          std::erase_if(frames_, short_term_x);
          break;
        case 2:  // a long-term frame is no longer a reference
          std::erase_if(frames_, long_term_with(op.long_term_pic_num));
          break;
        case 3:  // a short-term frame becomes long-term under an index
          std::erase_if(frames_, long_term_with(op.long_term_frame_idx));
          for (auto& r : frames_) {
            if (short_term_x(r)) r.long_term = true, r.long_term_frame_idx = op.long_term_frame_idx;
          }
          break;
        case 4:  // long-term indices above the new maximum go
          std::erase_if(frames_, [&](const ReferenceFrame& r) {
            return r.long_term && r.long_term_frame_idx + 1 > op.max_long_term_frame_idx_plus1;
          });
          break;
        case 5:  // everything goes; the current picture counts from 0
          frames_.clear();
          current.frame_num = 0;
          current.poc = 0;
          break;
        case 6:  // the current picture becomes long-term
          std::erase_if(frames_, long_term_with(op.long_term_frame_idx));
          current.long_term = true;
          current.long_term_frame_idx = op.long_term_frame_idx;
          break;
        default:
          break;
      }
    }
  } else {
    const std::size_t limit = std::max<std::uint32_t>(sps.max_num_ref_frames, 1);
    while (frames_.size() >= limit) {
      auto oldest = frames_.end();
      for (auto it = frames_.begin(); it != frames_.end(); ++it) {
        if (!it->long_term && (oldest == frames_.end() || pic_num(*it) < pic_num(*oldest))) oldest = it;
      }
      if (oldest == frames_.end()) break;  // only long-term frames: nothing slides out
      frames_.erase(oldest);
    }
  }
  frames_.push_back(current);
}

}  // namespace kestrune::screenshare::gpu
