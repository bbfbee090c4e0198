#pragma once
// The "File transfers" modal: the transfers in progress and the history (with
// Clear and Remove), the default speed limits of new transfers and the
// always-through-the-server switch. TransfersPanel (transfers.hpp) shows it
// while `panel_open` holds; closing clears that flag and touches no transfer.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::transfers {

[[nodiscard]] ui::Element TransfersPanelInner(const state::AppState& state);

}  // namespace kestrune::components::transfers
