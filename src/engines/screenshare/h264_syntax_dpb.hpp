#pragma once
// The output side of the decoded picture buffer: decoded pictures go in in
// decoding order and come out in output order (picture order count) by the
// bumping process. A picture waits while fewer than the stream's reorder
// depth of pictures wait after it; an IDR picture or a memory reset first
// outputs everything before it (or discards it, when the IDR says
// no_output_of_prior_pics); the end of the stream outputs the rest. A field
// pair is one picture here, with the smaller count of its two fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrune::screenshare::h264 {

// What output ordering needs to know of a decoded picture.
struct DecodedPictureInfo {
  std::int32_t poc = 0;  // PictureOrderCount::output
  bool idr = false;
  bool no_output_of_prior_pics = false;  // of the IDR's slice header
  bool memory_reset = false;             // SliceHeader::has_memory_reset
};

template <class Picture>
class Dpb {
 public:
  // `reorder_depth`: Sps::reorder_depth of the active sequence parameter set.
  explicit Dpb(std::size_t reorder_depth = 16) : depth_(reorder_depth) {}

  // For a new sequence parameter set; pictures beyond the new depth leave at the next push.
  void set_reorder_depth(std::size_t depth) { depth_ = depth; }
  [[nodiscard]] std::size_t reorder_depth() const { return depth_; }

  // Takes a decoded picture; returns the pictures that leave for output now,
  // in output order (possibly this one, possibly none).
  [[nodiscard]] std::vector<Picture> push(const DecodedPictureInfo& info, Picture picture) {
    std::vector<Picture> out;
    if (info.idr && info.no_output_of_prior_pics) {
      held_.clear();
    } else if (info.idr || info.memory_reset) {
      out = flush();
    }
    held_.push_back(Held{info.poc, decoded_++, std::move(picture)});
    while (held_.size() > depth_) out.push_back(take_first());
    return out;
  }

  // The end of the stream: every waiting picture, in output order.
  [[nodiscard]] std::vector<Picture> flush() {
    std::vector<Picture> out;
    while (!held_.empty()) out.push_back(take_first());
    return out;
  }

  [[nodiscard]] std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    std::int32_t poc;
    std::uint64_t decoded;  // decoding order, for equal counts
    Picture picture;
  };

  Picture take_first() {
    const auto first = std::ranges::min_element(held_, [](const Held& a, const Held& b) {
      return a.poc != b.poc ? a.poc < b.poc : a.decoded < b.decoded;
    });
    Picture picture = std::move(first->picture);
    held_.erase(first);
    return picture;
  }

  std::size_t depth_;
  std::uint64_t decoded_ = 0;
  std::vector<Held> held_;
};

}  // namespace kestrune::screenshare::h264
