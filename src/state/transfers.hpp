#pragma once
// The transfer part of the application state: five reactive values (the
// rows, two flags, the pending send request, the preferences). The running
// sessions and their report queue belong to the control layer
// (control/engines.hpp). Copies share everything; two states are equal when
// they hold the same five handles.

#include <optional>
#include <vector>

#include "models/prefs_transfer.hpp"
#include "models/transfer_record.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state::transfers {

// The transfer records, as this side names them.
using models::TransferPrefs;
using transfer::Direction;
using transfer::SendRequest;
using transfer::State;
using transfer::Status;
using transfer::Transfer;

struct TransferState {
  ui::Signal<std::vector<Transfer>> rows;  // newest first
  ui::Signal<bool> panel_open;
  ui::Signal<bool> popover_hidden;
  ui::Signal<std::optional<SendRequest>> pending_send;
  ui::Signal<TransferPrefs> prefs;

  // The history read back (load_history), both flags false, no pending
  // request and default preferences. The signals belong to the current
  // reactive scope.
  [[nodiscard]] static TransferState create();

  bool operator==(const TransferState&) const = default;
};

}  // namespace kestrune::state::transfers
