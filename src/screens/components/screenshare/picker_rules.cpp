/*
 * Answers the picker's questions about GPUs and bitrates with plain functions of their arguments;
 * only gst_encode looks outside, at the environment. Its result is handed to the others as `gst`,
 * and with it set, or with no report yet, they impose no restriction and list no GPUs.
 */
#include "components/screenshare/picker_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/env.hpp"
#include "base/unicode_text.hpp"

namespace kestrune::components::screenshare {

bool gst_encode() { return base::env::enabled("KESTRUNE_GST_ENCODE"); }

bool hw_encode(const hw::GpuInfo& gpu) { return gpu.encode_h264 && gpu.decode_h264; }

std::optional<std::uint32_t> max_height(const hw::GpuInfo& gpu) {
  if (!gpu.max_encode) return std::nullopt;
  return gpu.max_encode->second;
}

bool encoder_available(const std::optional<hw::HwReport>& report, bool gst) {
  if (gst || !report) return true;
  return std::ranges::any_of(report->gpus, hw_encode);
}

std::optional<std::uint32_t> height_limit(const std::optional<hw::HwReport>& report,
                                          const std::optional<std::string>& chosen_gpu, bool gst) {
  if (gst || !report) return std::nullopt;
  const auto& gpus = report->gpus;
  if (chosen_gpu) {
    const auto chosen = std::ranges::find_if(
        gpus, [&](const hw::GpuInfo& g) { return hw_encode(g) && g.name == *chosen_gpu; });
    // A chosen GPU with no known maximum gives no limit; the other GPUs are not consulted.
    if (chosen != gpus.end()) return max_height(*chosen);
  }
  if (gpus.empty()) return std::nullopt;
  const auto encoders = std::ranges::count_if(gpus, hw_encode);
  if (encoders < 2 && report->encoder && *report->encoder < gpus.size())
    return max_height(gpus[*report->encoder]);
  // Which GPU will encode is open here, so the smallest known maximum counts: 4096 and 2160 give
  // 2160, which fits both. Capable GPUs without a known maximum are passed over.
  std::optional<std::uint32_t> lowest;
  for (const auto& gpu : gpus) {
    const auto limit = max_height(gpu);
    if (hw_encode(gpu) && limit && (!lowest || *limit < *lowest)) lowest = limit;
  }
  return lowest;
}

std::vector<std::string> encoder_gpu_names(const std::optional<hw::HwReport>& report, bool gst) {
  std::vector<std::string> names;
  if (gst || !report) return names;
  for (const auto& gpu : report->gpus)
    if (hw_encode(gpu)) names.push_back(gpu.name);
  return names;
}

bool is_bitrate_preset(std::uint32_t kbps) {
  return std::ranges::find(kBitratePresets, kbps) != kBitratePresets.end();
}

std::string bitrate_label(std::uint32_t kbps) {
  return fmt::format("{:.1f} Mbps", static_cast<float>(kbps) / 1000.0f);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing however long the text is.
    // "4294967295" is read, "4294967296" gives none.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> custom_bitrate(std::string_view typed) {
  const auto value = parse_u32(base::unicode::trim(typed));
  // Zero is refused before the limits apply; otherwise it would be raised to 100. "20" becomes 100
  // and "60000" becomes 50000.
  if (!value || *value == 0) return std::nullopt;
  return std::clamp(*value, kMinCustomKbps, kMaxCustomKbps);
}

}  // namespace kestrune::components::screenshare
