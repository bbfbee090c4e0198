#pragma once
// Statistics of the user's own running share. The sender itself comes with
// screen-share sending.

#include <cstdint>
#include <string>

namespace kestrune::screenshare::send {

struct ShareStats {
  std::string encoder;     // the encoder's name, as shown to the user
  std::string frame_path;  // "cpu-upload" when frames go through system memory, "dma-buf" as GPU buffers
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0.0f;  // achieved
  std::uint32_t target_fps = 0;
  float bitrate_kbps = 0.0f;
  bool behind = false;  // the encoder does not keep up
  bool operator==(const ShareStats&) const = default;
};

}  // namespace kestrune::screenshare::send
