#pragma once
// What the machine's graphics adapters can do in hardware video coding,
// asked once per program start on the "hw-probe" thread; the share picker
// shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rt/channel.hpp"

namespace kestrune::screenshare::gpu {
class VideoComponent;
}

namespace kestrune::screenshare::hw_probe {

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

// The kind of a Vulkan physical-device type (its numeric value).
[[nodiscard]] GpuKind gpu_kind(std::int32_t vulkan_device_type);
[[nodiscard]] std::string to_string(GpuKind kind);
// The structured debug form the log line shows.
[[nodiscard]] std::string to_string(const GpuInfo& gpu);
[[nodiscard]] std::string to_string(const HwReport& report);

// Builds the report with `component` and logs it when no error stopped it.
[[nodiscard]] HwReport build_report(gpu::VideoComponent& component);
// The same with the installed video component, once per process: later
// calls return the first report.
[[nodiscard]] HwReport report();
// The "hw-probe" thread's body: builds, logs and sends the report; a gone
// receiver discards it.
void probe(rt::OneshotSender<HwReport> done);

}  // namespace kestrune::screenshare::hw_probe
