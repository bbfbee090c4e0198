#include "engine_control/server_activity_reload.hpp"

#include <optional>
#include <vector>

#include "api/client.hpp"
#include "rt/combinators.hpp"
#include "state/app_state.hpp"
#include "state/server_activity.hpp"

namespace kestrune::engine_control {

rt::Task<void> refresh_server_activity(state::AppState state, std::string address) {
  std::optional<std::string> token;
  for (const auto& entry : state->server.servers.peek()) {
    if (entry.address == address) {
      if (entry.auth) token = entry.auth->token;
      break;
    }
  }
  if (!token) co_return;
  const api::Api api{address, token};
  std::optional<Result<std::vector<models::Channel>>> channels;
  std::optional<Result<std::vector<models::UserEntry>>> users;
  auto fetch_channels = [&]() -> rt::Task<void> { channels.emplace(co_await api.list_channels()); };
  auto fetch_users = [&]() -> rt::Task<void> { users.emplace(co_await api.list_users()); };
  std::vector<rt::Task<void>> requests;
  requests.push_back(fetch_channels());
  requests.push_back(fetch_users());
  co_await rt::join_all(std::move(requests));
  // The connection may have gone meanwhile: a forgotten record stays forgotten.
  if (!*channels || !*users || !state->server.server_activity.peek().contains(address)) co_return;
  state::server_activity::set_snapshot(state->server.server_activity, address, **channels, **users);
}

}  // namespace kestrune::engine_control
