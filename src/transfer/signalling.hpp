#pragma once
// What the event connection hands to the transfer module: offers and resume
// requests of transfers that have no running session. The module reaches the
// application through the Host that the state's layer provides.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "rt/task.hpp"

// The state is named only by reference here: engines do not build on it.
namespace kestrune::state {
class AppState;
}

namespace kestrune::transfer {

struct Host;

// Installed once by the layer that owns the application state.
using HostProvider = std::function<std::optional<Host>(const state::AppState&)>;
void set_host_provider(HostProvider provider);

// A "file_offer" of no running transfer: a matching resume is accepted, any
// other offer becomes an offered receive row.
void on_offer(const state::AppState& state, const std::string& address, const std::string& transfer_id,
              nlohmann::json event);

// The long-lived task that applies the sessions' reports to the rows; the
// root component starts it once.
[[nodiscard]] rt::Task<void> drain_updates(const state::AppState& state);

// "Send file…" of a member: asks the server for its transfer abilities, then
// sets the pending send request (which opens the send dialog) or a notice.
void open_send(const state::AppState& state, std::string address, std::string peer_id, std::string peer_name);

// Continues the interrupted outgoing transfer of that id.
void resume(const state::AppState& state, const std::string& transfer_id);

}  // namespace kestrune::transfer
