#pragma once
// The file transfer screens the root component renders at all times; each
// decides by itself whether it shows:
// - TransferPopover: this run's transfers at the bottom right (at most five);
// - TransfersPanel: the "File transfers" modal while `panel_open` holds
//   (transfers_panel.hpp);
// - SendDialog: the "Send a file" modal while a send request is pending
//   (send_dialog.hpp).
// Rows are drawn by TransferRow (transfer_row.hpp).

#include <cstdint>

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::transfers {

[[nodiscard]] ui::Element TransferPopover(const state::AppState& state);
[[nodiscard]] ui::Element TransfersPanel(const state::AppState& state);
[[nodiscard]] ui::Element SendDialog(const state::AppState& state);

// The wall-clock second of the popover's first look after start-up: rows
// that ended before it belong to an earlier run. Set on the first call.
[[nodiscard]] std::uint64_t app_started();

}  // namespace kestrune::components::transfers
