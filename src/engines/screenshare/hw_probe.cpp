// The hardware probe: every adapter the video component can describe, with
// its H.264 and H.265 coding abilities.

#include "screenshare/hw_probe.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "screenshare/gpu.hpp"
#include "screenshare/gpu_log.hpp"

namespace kestrune::screenshare::hw_probe {

using models::hw_probe::GpuInfo;
using models::hw_probe::GpuKind;
using models::hw_probe::HwReport;

GpuKind gpu_kind(std::int32_t vulkan_device_type) {
  switch (vulkan_device_type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      return GpuKind::Discrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      return GpuKind::Integrated;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
      return GpuKind::Virtual;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
      return GpuKind::Software;
    default:
      return GpuKind::Other;
  }
}

std::string to_string(GpuKind kind) {
  switch (kind) {
    case GpuKind::Discrete:
      return "Discrete";
    case GpuKind::Integrated:
      return "Integrated";
    case GpuKind::Virtual:
      return "Virtual";
    case GpuKind::Software:
      return "Software";
    case GpuKind::Other:
      return "Other";
  }
  // Reached only by a value outside the enumerators. Without a default case, the compiler can warn
  // when a new kind is missing from the switch.
  return "Other";
}

namespace {

// `show` runs only when there is a value: an index of 1 gives "Some(1)", an empty optional "None".
template <class T, class F>
std::string optional_text(const std::optional<T>& value, F&& show) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

}  // namespace

// Doubled braces print as single ones, and {:?} quotes and escapes the name. A limit of 4096 by
// 2304 shows as "Some((4096, 2304))": the inner parentheses come from the pair, the outer from
// optional_text.
std::string to_string(const GpuInfo& gpu) {
  return fmt::format(
      "GpuInfo {{ name: {:?}, kind: {}, encode_h264: {}, decode_h264: {}, encode_h265: {}, decode_h265: {}, "
      "max_encode: {} }}",
      gpu.name, to_string(gpu.kind), gpu.encode_h264, gpu.decode_h264, gpu.encode_h265, gpu.decode_h265,
      optional_text(gpu.max_encode,
                    [](const auto& e) { return fmt::format("({}, {})", e.first, e.second); }));
}

std::string to_string(const HwReport& report) {
  std::string gpus;
  for (const auto& g : report.gpus) {
    if (!gpus.empty()) gpus += ", ";
    gpus += to_string(g);
  }
  auto index = [](std::size_t i) { return std::to_string(i); };
  return fmt::format(
      "HwReport {{ gpus: [{}], encoder: {}, decoder: {}, error: {} }}", gpus,
      optional_text(report.encoder, index), optional_text(report.decoder, index),
      optional_text(report.error, [](const std::string& e) { return fmt::format("{:?}", e); }));
}

// Without an instance or an adapter list the report comes back early, holding only the error text.
// One adapter that can't be described doesn't stop the others.
HwReport build_report(gpu::VideoComponent& component) {
  HwReport report;
  auto instance = component.create_instance();
  if (!instance) {
    report.error = "Vulkan unavailable: " + instance.error().message();
    return report;
  }
  auto adapters = component.adapters(**instance);
  if (!adapters) {
    report.error = "couldn't list GPUs: " + adapters.error().message();
    return report;
  }
  for (VkPhysicalDevice handle : *adapters) {
    auto info = component.describe(**instance, handle);
    // A skipped adapter gets no entry, so positions in the report can differ from positions in the
    // Vulkan list.
    if (!info) continue;
    GpuInfo gpu;
    gpu.name = info->name;
    gpu.kind = gpu_kind(info->type);
    // H.264 encoding is reported by something that may be empty, the other three by plain flags;
    // each also needs the adapter's general encode or decode ability.
    gpu.encode_h264 = info->can_encode && !info->encode_h264.empty();
    gpu.decode_h264 = info->can_decode && info->decode_h264;
    gpu.encode_h265 = info->can_encode && info->encode_h265;
    gpu.decode_h265 = info->can_decode && info->decode_h265;
    if (info->max_encode) gpu.max_encode = std::pair{info->max_encode->width, info->max_encode->height};
    report.gpus.push_back(std::move(gpu));
    // Encoder and decoder are indices into report.gpus, taken after the push, and the first match
    // wins. The encoder must also decode: if adapter 0 only decodes and adapter 1 does both,
    // decoder is 0 and encoder is 1.
    const std::size_t index = report.gpus.size() - 1;
    if (!report.encoder && info->can_decode && info->can_encode) report.encoder = index;
    if (!report.decoder && info->can_decode) report.decoder = index;
  }
  gpu::log().info("screenshare: hardware probe — {}", to_string(report));
  return report;
}

HwReport report() {
  // One probe per program start: a later ask gets the same report, and two
  // threads never create Vulkan instances for it at once (drivers read
  // their configuration files while they do).
  static std::mutex mutex;
  static std::optional<HwReport> done;
  std::lock_guard lock(mutex);
  // A report that carries an error is kept too, so a failed probe is not tried again in this
  // process. The copy to return is made while the lock is still held.
  if (!done) done = build_report(*gpu::vulkan_video_component());
  return *done;
}

void probe(rt::OneshotSender<HwReport> done) { (void)done.send(report()); }

}  // namespace kestrune::screenshare::hw_probe
