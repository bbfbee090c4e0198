#pragma once
// The seams through which the root component starts the long-lived work of
// subsystems that come later: the graphics probe and the transfer-update
// drain. Each stand-in answers with the failure path of the real thing, so
// every step of the root component runs and is tested today; the later
// subsystem replaces the body here (or the call site) and keeps the contract.
// The desktop services (notifications, hotkeys, updater, Stream Deck) are
// started from the root component directly.

#include <optional>
#include <string>

#include "rt/task.hpp"
#include "screenshare/hw_probe.hpp"
#include "state/handle.hpp"

namespace kestrune::app::services {

// ---- graphics and encoder probe ----
// Blocking; never fails: problems are described in the report.
[[nodiscard]] screenshare::hw_probe::HwReport probe_hardware();

// ---- file transfers ----
// Applies the transfer threads' updates until their queue closes.
[[nodiscard]] rt::Task<void> drain_transfer_updates(state::AppState state);

}  // namespace kestrune::app::services

