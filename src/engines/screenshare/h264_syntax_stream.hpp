#pragma once
// One access unit at a time, as a decoder takes them: the parameter sets it
// carries are kept, and its picture comes back with the sets it uses, its
// first slice header, its order counts and its slice units. The counts and
// the new-picture test carry over from unit to unit.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "screenshare/h264_syntax.hpp"

namespace kestrune::screenshare::h264 {

struct ParsedPicture {
  Sps sps;  // the active sets, as they were when the picture came
  Pps pps;
  SliceHeader slice;  // of the first slice
  PictureOrderCount poc;
  // The slice units of the primary picture (redundant slices left out),
  // without start codes, pointing into the bytes given to `parse`.
  std::vector<std::span<const std::uint8_t>> slices;
};

class StreamParser {
 public:
  // A unit without a slice (parameter sets alone) gives no picture; a unit
  // holding two pictures, one repeating the previous picture, or a slice
  // whose sets never came, is an error.
  [[nodiscard]] Result<std::optional<ParsedPicture>> parse(std::span<const std::uint8_t> access_unit);

  [[nodiscard]] const ParameterSets& parameter_sets() const { return sets_; }

 private:
  ParameterSets sets_;
  PocState poc_;
  std::optional<SliceHeader> previous_;  // first slice of the previous picture
};

}  // namespace kestrune::screenshare::h264
