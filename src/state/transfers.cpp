/*
 * Builds a transfer state from five newly made signals, so separate calls give states that compare
 * unequal, and each call loads the history again.
 */
#include "state/transfers.hpp"

#include "state/transfer_history.hpp"

namespace kestrune::state::transfers {

TransferState TransferState::create() {
  return TransferState{
      .rows = ui::Signal<std::vector<Transfer>>(load_history()),
      .panel_open = ui::Signal<bool>(false),
      .popover_hidden = ui::Signal<bool>(false),
      .pending_send = ui::Signal<std::optional<SendRequest>>(std::nullopt),
      .prefs = ui::Signal<TransferPrefs>(TransferPrefs{}),
  };
}

}  // namespace kestrune::state::transfers
