#pragma once
// The long-lived work of other subsystems that the program's owner starts:
// the graphics probe and the transfer-update drain. The probe is the screen
// share's, over the machine's Vulkan drivers, the default of
// app::Outside::probe_hardware; tests hand a scripted one instead. The drain
// is the transfer module's own.

#include <optional>
#include <string>

#include "models/hw_report.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::engine_control {
struct Engines;
}

namespace kestrune::app::services {

// ---- graphics and encoder probe ----
// Blocking; never fails: problems are described in the report.
[[nodiscard]] models::hw_probe::HwReport probe_hardware();

// ---- file transfers ----
// Applies the transfer threads' updates until their queue closes.
[[nodiscard]] rt::Task<void> drain_transfer_updates(state::AppState state, engine_control::Engines& engines);

}  // namespace kestrune::app::services
