/*
 * Picks the load by which server is open when it runs: the full one for the open server, the
 * unread summary otherwise. Without a saved sign-in it ends before any request.
 */
#include "session/catch_up.hpp"

#include <utility>

#include "api/client.hpp"
#include "session/server_connection.hpp"
#include "state/app_state.hpp"

namespace kestrune::session {

rt::Task<void> catch_up(state::AppState state, std::string address) {
  auto auth = state->server.auth_for(address);
  if (!auth) co_return;
  api::Api api{address, auth->token};
  if (state->server.active_server.peek() == address)
    co_await session::load_server_data(std::move(api), address, std::move(*auth), state);
  else
    co_await session::load_background_unread(std::move(api), address, state);
}

}  // namespace kestrune::session
