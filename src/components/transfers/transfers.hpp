#pragma once
// The transfer popover, the transfers panel and the send dialog; until they
// land, nothing.

#include "state/handle.hpp"
#include "ui/element.hpp"

namespace kestrune::components::transfers {

[[nodiscard]] ui::Element TransferPopover(const state::AppState& state);
[[nodiscard]] ui::Element TransfersPanel(const state::AppState& state);
[[nodiscard]] ui::Element SendDialog(const state::AppState& state);

}  // namespace kestrune::components::transfers
