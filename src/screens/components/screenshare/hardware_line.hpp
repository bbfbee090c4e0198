#pragma once
// The picker footer's line on the video encoder: which GPU will encode the
// share, or why none can, from the hardware probe's report and the chosen
// encoder GPU.

#include <optional>
#include <string>

#include "models/hw_report.hpp"
#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::screenshare {

struct HardwareStatus {
  std::string status;  // "ok", "pending", "warn" or "error": the dot's colour
  std::string text;
  std::optional<std::string> hint;  // why, for problems
  bool operator==(const HardwareStatus&) const = default;
};

[[nodiscard]] HardwareStatus hardware_status(
    const std::optional<::kestrune::models::hw_probe::HwReport>& report,
    const std::optional<std::string>& chosen_gpu, bool gst);

// Reads the report and the chosen GPU from the state, so it follows both.
[[nodiscard]] ui::Element HardwareLine(const state::AppState& state);

}  // namespace kestrune::components::screenshare
