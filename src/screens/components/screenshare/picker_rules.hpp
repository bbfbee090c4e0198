#pragma once
// The share picker's rules that need no page: what the hardware report
// allows (Go Live, resolution limits, the GPU list), the quality options and
// their labels, and how a typed bitrate is read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/hw_report.hpp"

namespace kestrune::components::screenshare {

namespace hw = ::kestrune::models::hw_probe;

inline constexpr std::array<std::uint32_t, 4> kResolutions{540, 720, 1080, 1440};
inline constexpr std::array<std::uint32_t, 3> kFrameRates{30, 48, 60};
inline constexpr std::array<std::uint32_t, 7> kBitratePresets{2500, 3500, 5000, 6500, 8000, 15000, 24000};
inline constexpr std::uint32_t kQualityFps = 30;
inline constexpr std::uint32_t kMinCustomKbps = 100;
inline constexpr std::uint32_t kMaxCustomKbps = 50000;

// KESTRUNE_GST_ENCODE is exactly "1": the GStreamer encoder stands in for the GPU's.
[[nodiscard]] bool gst_encode();

// The GPU can take a share's video: the share's encoder opens only an
// adapter that both encodes and decodes H.264, so one that only encodes
// counts as none.
[[nodiscard]] bool hw_encode(const hw::GpuInfo& gpu);
// The most lines its H.264 encoder accepts, when the probe found out.
[[nodiscard]] std::optional<std::uint32_t> max_height(const hw::GpuInfo& gpu);

// Go Live may start a video share: the GStreamer override, a report still
// to come, or a GPU that can take the video.
[[nodiscard]] bool encoder_available(const std::optional<hw::HwReport>& report, bool gst);
// The tallest resolution the chosen (or else the likely) encoder accepts; none: no limit known.
[[nodiscard]] std::optional<std::uint32_t> height_limit(const std::optional<hw::HwReport>& report,
                                                        const std::optional<std::string>& chosen_gpu,
                                                        bool gst);
// The names of the GPUs that can take the video, in the report's order.
[[nodiscard]] std::vector<std::string> encoder_gpu_names(const std::optional<hw::HwReport>& report, bool gst);

[[nodiscard]] bool is_bitrate_preset(std::uint32_t kbps);
// "5.0 Mbps": kilobits as megabits with one decimal.
[[nodiscard]] std::string bitrate_label(std::uint32_t kbps);
// An optional "+" and decimal digits only, within 32 bits.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text);
// The bitrate a typed custom value stores: trimmed, read, kept within
// 100..50000; none for text that is no number or is 0.
[[nodiscard]] std::optional<std::uint32_t> custom_bitrate(std::string_view typed);

}  // namespace kestrune::components::screenshare
