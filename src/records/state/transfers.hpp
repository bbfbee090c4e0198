#pragma once
// The transfer part of the application state: five reactive values (the
// rows, two flags, the pending send request, the preferences). The running
// sessions and their report queue belong to the control layer
// (engine_control/engines.hpp). Copies share everything; two states are equal when
// they hold the same five handles.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/prefs_transfer.hpp"
#include "models/transfer_record.hpp"
#include "state/field.hpp"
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
  Field<std::vector<Transfer>> rows;  // newest first
  Field<bool> panel_open;
  Field<bool> popover_hidden;
  Field<std::optional<SendRequest>> pending_send;
  Pref<TransferPrefs> prefs;

  // The history read back (load_history), both flags false, no pending
  // request and default preferences. The signals belong to the current
  // reactive scope.
  [[nodiscard]] static TransferState create();

  // The transfers panel opens or closes.
  void show_panel(bool open) const { panel_open.set(open); }
  // The popover is hidden until the next offer, send or resume.
  void hide_popover() const { popover_hidden.set(true); }
  // The send dialog's request is answered (sent), and the dialog closes.
  void close_send_request() const { pending_send.set(std::nullopt); }
  // A new outgoing row goes first, and the popover that lists it shows again.
  void add_outgoing(Transfer row) const;
  // The source's modification time of the row while it still waits to be
  // sent; the row as it is then, or none when it no longer waits.
  [[nodiscard]] std::optional<Transfer> note_source_modified(const std::string& id,
                                                             std::optional<std::uint64_t> modified) const;

  bool operator==(const TransferState&) const = default;
};

}  // namespace kestrune::state::transfers
