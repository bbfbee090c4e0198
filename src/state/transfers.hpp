#pragma once
// The transfer part of the application state: five reactive values (the
// rows, two flags, the pending send request, the preferences), the map of
// running sessions shared with the session threads, and the update queue by
// which sessions report to the UI. Copies share everything; two states are
// equal when they hold the same five handles and the same session map.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "models/prefs_transfer.hpp"
#include "rt/channel.hpp"
#include "transfer/record.hpp"
#include "transfer/running.hpp"
#include "ui/reactive.hpp"

namespace kestrune::state::transfers {

// The engine's records, as this side of it names them.
using models::TransferPrefs;
using transfer::Direction;
using transfer::PartialUpdate;
using transfer::ProgressUpdate;
using transfer::RouteUpdate;
using transfer::SendRequest;
using transfer::SessionHandle;
using transfer::SessionMap;
using transfer::State;
using transfer::Status;
using transfer::StatusUpdate;
using transfer::Transfer;
using transfer::Update;

// Keeps the update queue's receiver until the update drain takes it.
struct UpdateReceiverSlot {
  std::mutex mutex;
  std::optional<rt::Receiver<Update>> receiver;
};

struct TransferState {
  ui::Signal<std::vector<Transfer>> rows;  // newest first
  ui::Signal<bool> panel_open;
  ui::Signal<bool> popover_hidden;
  ui::Signal<std::optional<SendRequest>> pending_send;
  ui::Signal<TransferPrefs> prefs;
  std::shared_ptr<SessionMap> sessions;
  rt::Sender<Update> updates;  // cloned into every session
  std::shared_ptr<UpdateReceiverSlot> update_rx;

  // The history read back (load_history), both flags false, no pending
  // request, default preferences, no sessions and a new update queue. The
  // signals belong to the current reactive scope.
  [[nodiscard]] static TransferState create();

  // The update queue's receiver, once; none afterwards.
  [[nodiscard]] std::optional<rt::Receiver<Update>> take_update_receiver() const;

  bool operator==(const TransferState& other) const {
    return rows == other.rows && panel_open == other.panel_open && popover_hidden == other.popover_hidden &&
           pending_send == other.pending_send && prefs == other.prefs && sessions == other.sessions;
  }
};

}  // namespace kestrune::state::transfers
