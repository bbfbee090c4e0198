#pragma once
// The transfer part of the application state: five reactive values (the
// rows, two flags, the pending send request, the preferences), the map of
// running sessions shared with the session threads, and the update queue by
// which sessions report to the UI. Copies share everything; two states are
// equal when they hold the same five handles and the same session map.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/prefs_transfer.hpp"
#include "rt/channel.hpp"
#include "transfer/record.hpp"
#include "ui/reactive.hpp"

namespace kestrune::transfer {

using models::TransferPrefs;

// What the UI keeps of a running session. Dropping it drops the three sending
// ends: the session sees its cancel signal and its inbox end.
struct SessionHandle {
  std::optional<rt::OneshotSender<>> cancel;  // taken and fired to cancel
  rt::Sender<nlohmann::json> inbox;           // the transfer's events from the event connection
  rt::WatchSender<std::uint64_t> limit;       // bytes per second, 0 for none
};

// A report from a session thread, applied to the row with its id.
struct StatusUpdate {
  std::string id;
  Status status;
};
struct RouteUpdate {
  std::string id;
  bool relayed = false;
};
struct ProgressUpdate {
  std::string id;
  std::uint64_t bytes = 0;
  double rate = 0.0;  // bytes per second
};
// The partial file a receive created, recorded in the row and the history.
struct PartialUpdate {
  std::string id;
  std::string path;
};
using Update = std::variant<StatusUpdate, RouteUpdate, ProgressUpdate, PartialUpdate>;

struct SessionMap {
  std::mutex mutex;  // held for one lookup, insert or removal only
  std::map<std::string, SessionHandle> by_id;
};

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

}  // namespace kestrune::transfer
