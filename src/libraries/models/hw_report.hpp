#pragma once
// What the machine's graphics adapters can do in hardware video coding: the
// report the screen share's hardware probe makes once per program start and
// the share picker shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::models::hw_probe {

enum class GpuKind { Discrete, Integrated, Virtual, Software, Other };

struct GpuInfo {
  std::string name;
  GpuKind kind = GpuKind::Other;
  bool encode_h264 = false;
  bool decode_h264 = false;
  bool encode_h265 = false;
  bool decode_h265 = false;
  // The largest frame the H.264 encoder accepts (width, height).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> max_encode;
  bool operator==(const GpuInfo&) const = default;
};

struct HwReport {
  std::vector<GpuInfo> gpus;           // in the platform's order
  std::optional<std::size_t> encoder;  // the first that can decode and encode video
  std::optional<std::size_t> decoder;  // the first that can decode video
  std::optional<std::string> error;    // why no adapter is listed
  bool operator==(const HwReport&) const = default;
};

}  // namespace kestrune::models::hw_probe
