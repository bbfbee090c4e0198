/*
 * Takes a saved server off the list and then undoes what hangs on its address, ending a call
 * before the open server is cleared.
 */
#include "engine_control/server_removal.hpp"

#include <algorithm>

#include "engine_control/voice_call.hpp"
#include "state/app_state.hpp"
#include "tls/trust.hpp"

namespace kestrune::engine_control {

void remove_server(const state::AppState& state, const std::string& address) {
  const auto& s = state->server;
  s.servers.update([&](auto& list) {
    std::erase_if(list, [&](const models::ServerEntry& e) { return e.address == address; });
  });
  tls::forget(address);
  // Read once up front, because it decides both the call's end and the closing below.
  const bool was_open = s.active_server.peek() == address;
  if (was_open || state->voice.voice_server.peek() == address) leave_voice(state);
  s.conn_statuses.update([&](auto& m) { m.erase(address); });
  if (was_open) s.active_server.set(std::nullopt);
}

}  // namespace kestrune::engine_control
