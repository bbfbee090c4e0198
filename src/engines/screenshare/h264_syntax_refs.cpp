/*
 * Works out which decoded frames stay usable for reference after a picture. The set changes by one
 * of three routes: an IDR picture empties it, the slice's own memory operations edit it, or a
 * sliding window drops the oldest short-term frames. The current frame joins last, and then the
 * list and the long-term index limit are stored together. Both carry over to the next call, so
 * pictures have to be marked in decoding order, since frame numbers are read relative to the
 * current slice.
 */
#include "screenshare/h264_syntax_refs.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrune::screenshare::h264 {
namespace {

std::unexpected<Error> marking_error(std::string_view what) {
  return fail(Error::protocol("h264: " + std::string(what)));
}

}  // namespace

Result<void> ReferenceMarking::mark(const Sps& sps, const SliceHeader& slice, const PictureOrderCount& poc,
                                    std::uint32_t id) {
  if (slice.field_pic) return marking_error("field pictures are not supported");
  if (slice.nal.ref_idc == 0) return {};
  // Worked on copies: a failing operation leaves the marking as it was.
  std::vector<ReferenceFrame> refs = references_;
  std::optional<std::uint32_t> max_long_term = max_long_term_frame_idx_;
  ReferenceFrame current{id, slice.frame_num, poc.top, poc.bottom, false, 0};

  if (slice.idr()) {
    refs.clear();
    max_long_term.reset();
    // A long-term IDR takes index 0, so the limit becomes 0 as well: index 0 is then allowed and
    // index 1 is not.
    if (slice.long_term_reference) {
      current.long_term = true;
      max_long_term = 0;
    }
  } else {
    const std::int64_t max_frame_num = std::int64_t{1} << sps.log2_max_frame_num;
    const std::int64_t current_pic_num = slice.frame_num;
    // frame_num wraps, so a number above the current one belongs to the previous cycle and goes
    // negative. With log2_max_frame_num 4 the cycle is 16: at current frame_num 2, a reference
    // numbered 15 becomes 15 - 16 = -1 and sorts as older than 0 or 1.
    const auto pic_num = [&](const ReferenceFrame& r) -> std::int64_t {
      return r.frame_num > slice.frame_num ? std::int64_t{r.frame_num} - max_frame_num : r.frame_num;
    };
    const auto short_term = [&](std::int64_t wanted) {
      return std::ranges::find_if(
          refs, [&](const ReferenceFrame& r) { return !r.long_term && pic_num(r) == wanted; });
    };
    const auto drop_long_term = [&](auto&& predicate) {
      std::erase_if(refs,
                    [&](const ReferenceFrame& r) { return r.long_term && predicate(r.long_term_frame_idx); });
    };
    const auto long_term_allowed = [&](std::uint32_t idx) { return max_long_term && idx <= *max_long_term; };
    if (slice.adaptive_ref_pic_marking) {
      for (const MemoryOperation& op : slice.memory_operations) {
        // Same scale as pic_num: at current frame_num 2, a coded difference of 2 gives 2 - 3 = -1,
        // the frame numbered 15 in a cycle of 16. The 64-bit arithmetic keeps the + 1 from
        // wrapping.
        const std::int64_t target = current_pic_num - (std::int64_t{op.difference_of_pic_nums_minus1} + 1);
        switch (op.operation) {
          case 1: {
            const auto it = short_term(target);
            if (it == refs.end()) return marking_error("operation 1 names no short-term reference");
            refs.erase(it);
            break;
          }
          case 2: {
            // For frame pictures the long-term picture number equals the long-term frame index, so
            // the two compare directly.
            const auto it = std::ranges::find_if(refs, [&](const ReferenceFrame& r) {
              return r.long_term && r.long_term_frame_idx == op.long_term_pic_num;
            });
            if (it == refs.end()) return marking_error("operation 2 names no long-term reference");
            refs.erase(it);
            break;
          }
          case 3: {
            if (!long_term_allowed(op.long_term_frame_idx))
              return marking_error("long-term index above its maximum");
            // Checked before anything is dropped, then looked up again below, because erasing from
            // the vector invalidates iterators. The second lookup succeeds, as only long-term
            // frames are dropped in between.
            if (short_term(target) == refs.end())
              return marking_error("operation 3 names no short-term reference");
            drop_long_term([&](std::uint32_t idx) { return idx == op.long_term_frame_idx; });
            const auto it = short_term(target);
            it->long_term = true;
            it->long_term_frame_idx = op.long_term_frame_idx;
            break;
          }
          case 4:
            if (op.max_long_term_frame_idx_plus1 == 0) {
              max_long_term.reset();
              drop_long_term([](std::uint32_t) { return true; });
            } else {
              // The coded value is one above the limit: 3 allows indices 0 to 2, and frames
              // holding 3 or more are dropped.
              max_long_term = op.max_long_term_frame_idx_plus1 - 1;
              drop_long_term([&](std::uint32_t idx) { return idx > *max_long_term; });
            }
            break;
          case 5:
            refs.clear();
            max_long_term.reset();
            // The picture counts as frame 0 from here on, its counts relative to itself.
            current.frame_num = 0;
            // With counts of 20 (top), 21 (bottom) and 20 (picture), the stored ones become 0 and
            // 1. As the limit was reset too, a later operation 6 in this list needs an operation 4
            // before it.
            current.top_poc = poc.top - poc.picture;
            current.bottom_poc = poc.bottom - poc.picture;
            break;
          case 6:
            if (!long_term_allowed(op.long_term_frame_idx))
              return marking_error("long-term index above its maximum");
            // An index names one frame, so its earlier holder leaves before the current frame
            // takes it.
            drop_long_term([&](std::uint32_t idx) { return idx == op.long_term_frame_idx; });
            current.long_term = true;
            current.long_term_frame_idx = op.long_term_frame_idx;
            break;
          default:
            return marking_error("unknown memory operation");
        }
      }
    } else {
      // Sliding window: the oldest short-term frame makes room.
      const std::size_t limit = std::max<std::uint32_t>(sps.max_num_ref_frames, 1);
      // Stops one below the limit to leave room for the current frame: with a limit of 4 and 4
      // held, one goes.
      while (refs.size() >= limit) {
        const auto oldest =
            std::ranges::min_element(refs, [&](const ReferenceFrame& a, const ReferenceFrame& b) {
              if (a.long_term != b.long_term) return !a.long_term;  // short-term frames first
              return pic_num(a) < pic_num(b);
            });
        // Long-term frames sort last, so finding one first means no short-term frame is left.
        if (oldest->long_term) return marking_error("no short-term reference to slide out");
        refs.erase(oldest);
      }
    }
  }
  // Explicit operations don't slide the window, so they must have freed a place themselves. The
  // minimum of 1 lets an IDR frame be kept even when the stream declares 0 reference frames.
  if (refs.size() + 1 > std::max<std::uint32_t>(sps.max_num_ref_frames, 1)) {
    return marking_error("more reference frames than the stream allows");
  }
  refs.push_back(current);
  references_ = std::move(refs);
  max_long_term_frame_idx_ = max_long_term;
  return {};
}

}  // namespace kestrune::screenshare::h264
