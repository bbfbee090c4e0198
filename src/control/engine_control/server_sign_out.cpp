// Signing out of a server: a call on it ends first, so that the leave message
// still reaches its socket.

#include "engine_control/server_sign_out.hpp"

#include <algorithm>

#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"

namespace kestrune::engine_control {

void log_out(const state::AppState& state, const std::string& address) {
  const auto& server = state->server;
  const bool was_open = server.active_server.peek() == address;
  // Before the socket sender goes, so that the leave message still reaches the server.
  if (was_open || state->voice.voice_server.peek() == address) leave_voice(state);
  {
    auto list = server.servers.write();
    auto entry = std::ranges::find(*list, address, &models::ServerEntry::address);
    if (entry != list->end()) entry->auth.reset();
  }
  server.conn_statuses.write()->erase(address);
  server.ws_tx_by_server.write()->erase(address);
  if (was_open) {
    server.ws_tx.set(std::nullopt);
    server.active_server.set(std::nullopt);
  }
}

void force_logout(const state::AppState& state, const std::string& address, std::string message) {
  log_out(state, address);
  state->desktop.notice.set(std::move(message));
}

}  // namespace kestrune::engine_control
