#pragma once
// The own screen share's encoder figures, as its threads report them and
// the share's line in the voice card shows them.

#include <cstdint>
#include <string>

namespace kestrune::models {

// Replaced whole at every report.
struct ShareStats {
  std::string device;  // the encoding GPU adapter's name
  std::string path;  // "cpu-upload" through system memory; anything else (such as "dma-buf") stays on the GPU
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float fps = 0.0f;  // measured
  std::uint32_t target_fps = 0;
  float kbps = 0.0f;    // measured
  bool behind = false;  // the encoder does not keep up with the target rate
  bool operator==(const ShareStats&) const = default;
};

}  // namespace kestrune::models
