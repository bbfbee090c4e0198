#pragma once
// Statistics of the user's own running share. The sender itself comes with
// screen-share sending.

#include <cstdint>

namespace kestrune::screenshare::send {

struct ShareStats {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 0.0;
  std::uint32_t bitrate_kbps = 0;
  bool operator==(const ShareStats&) const = default;
};

}  // namespace kestrune::screenshare::send
