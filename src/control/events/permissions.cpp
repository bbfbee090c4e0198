#include <utility>

#include "api/client.hpp"
#include "events/permissions.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::events {

namespace {

// An answer that arrives after the user opened another server is dropped:
// it would stand for the wrong server until that server's own load.
rt::Task<void> load_my_permissions(api::Api api, std::string user_id,
                                   ui::Signal<std::optional<std::string>> open,
                                   ui::Signal<std::vector<std::string>> permissions) {
  std::string address = api.address;
  auto answer = co_await api.get_my_permissions(std::move(user_id));
  if (!answer || open.peek() != address) co_return;
  permissions.set(std::move(*answer));
}

}  // namespace

void refetch_my_permissions(const state::AppState& state) {
  const auto& open = state->server.active_server.peek();
  if (!open) return;
  auto auth = state->server.auth_for(*open);
  if (!auth) return;
  ui::spawn(load_my_permissions(api::Api{*open, auth->token}, auth->user_id, state->server.active_server,
                                state->members.my_permissions));
}

}  // namespace kestrune::events
