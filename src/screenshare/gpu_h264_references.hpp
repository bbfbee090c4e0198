#pragma once
// The reference frames an H.264 decoder keeps between pictures, with the DPB
// slot each lies in: decoded reference picture marking for frames (an IDR
// starts over, the slice's memory operations when it carries them, else the
// sliding window over max_num_ref_frames).

#include <cstdint>
#include <optional>
#include <vector>

#include "screenshare/h264_syntax.hpp"

namespace kestrune::screenshare::gpu {

struct ReferenceFrame {
  std::uint32_t slot = 0;
  std::uint32_t frame_num = 0;
  std::int32_t poc = 0;
  bool long_term = false;
  std::uint32_t long_term_frame_idx = 0;
  bool operator==(const ReferenceFrame&) const = default;
};

class ReferenceFrames {
 public:
  [[nodiscard]] const std::vector<ReferenceFrame>& frames() const { return frames_; }
  [[nodiscard]] bool holds_slot(std::uint32_t slot) const;
  void clear() { frames_.clear(); }
  // Gives up the oldest held frame (a stream that overflows its buffer).
  [[nodiscard]] std::optional<ReferenceFrame> evict_oldest();
  // After decoding a reference picture into `slot`.
  void mark(const h264::SliceHeader& slice, const h264::Sps& sps, std::uint32_t slot, std::int32_t poc);

 private:
  std::vector<ReferenceFrame> frames_;
};

}  // namespace kestrune::screenshare::gpu
