#pragma once
// The hardware probe: asks the machine's graphics adapters what they can do
// in hardware video coding, once per program start on the "hw-probe" thread.
// The report itself is a plain record (models/hw_report.hpp).

#include <cstdint>
#include <string>

#include "models/hw_report.hpp"
#include "rt/channel.hpp"

namespace kestrune::screenshare::gpu {
class VideoComponent;
}

namespace kestrune::screenshare::hw_probe {

// The kind of a Vulkan physical-device type (its numeric value).
[[nodiscard]] models::hw_probe::GpuKind gpu_kind(std::int32_t vulkan_device_type);
[[nodiscard]] std::string to_string(models::hw_probe::GpuKind kind);
// The structured debug form the log line shows.
[[nodiscard]] std::string to_string(const models::hw_probe::GpuInfo& gpu);
[[nodiscard]] std::string to_string(const models::hw_probe::HwReport& report);

// Builds the report with `component` and logs it when no error stopped it.
[[nodiscard]] models::hw_probe::HwReport build_report(gpu::VideoComponent& component);
// The same with the Vulkan Video component, once per process: later calls
// return the first report.
[[nodiscard]] models::hw_probe::HwReport report();
// The "hw-probe" thread's body: builds, logs and sends the report; a gone
// receiver discards it.
void probe(rt::OneshotSender<models::hw_probe::HwReport> done);

}  // namespace kestrune::screenshare::hw_probe
