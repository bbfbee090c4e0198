#pragma once
// The seams through which the root component starts the long-lived work of
// other subsystems: the graphics probe and the transfer-update drain. The
// probe is the screen share's, over the machine's Vulkan drivers; the window's
// shell hands it to the root (app::Shell::probe_hardware), and tests hand a
// scripted one instead. The drain is the transfer module's own. The desktop
// services (notifications, hotkeys, updater, Stream Deck) are started from the
// root component directly.

#include <optional>
#include <string>

#include "models/hw_report.hpp"
#include "rt/task.hpp"
#include "state/handle.hpp"

namespace kestrune::app::services {

// ---- graphics and encoder probe ----
// Blocking; never fails: problems are described in the report.
[[nodiscard]] models::hw_probe::HwReport probe_hardware();

// ---- file transfers ----
// Applies the transfer threads' updates until their queue closes.
[[nodiscard]] rt::Task<void> drain_transfer_updates(state::AppState state);

}  // namespace kestrune::app::services
