/*
 * Looks up the saved sign-in for the address, then awaits either the full load for the active
 * server or the lighter unread load for another one.
 */
#include "events/catch_up.hpp"

#include <utility>

#include "api.hpp"
#include "connection.hpp"
#include "state.hpp"

namespace kestrune::ws {

rt::Task<void> catch_up(state::AppState state, std::string address) {
  auto auth = state.auth_for(address);
  if (!auth) co_return;
  api::Api api{address, auth->token};
  if (state.active_server.peek() == address)
    co_await connection::load_server_data(std::move(api), address, std::move(*auth), state);
  else
    co_await connection::load_background_unread(std::move(api), address, state);
}

}  // namespace kestrune::ws
