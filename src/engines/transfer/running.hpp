#pragma once
// The running sessions as the user interface keeps them, and what they report
// to it. The map is shared with the event socket's router, which hands each
// running session the frames of its transfer; the reports come back through
// the update queue and are applied to the rows on the UI thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "models/transfer_record.hpp"
#include "rt/channel.hpp"

namespace kestrune::transfer {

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

  // Hands a frame of transfer `id` to its running session's inbox; false,
  // with the frame left to the caller, when no session of that id runs.
  [[nodiscard]] bool deliver(const std::string& id, nlohmann::json& frame);
};

}  // namespace kestrune::transfer
