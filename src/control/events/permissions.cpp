#include "events/permissions.hpp"

#include <utility>

#include "api/client.hpp"
#include "state/app_state.hpp"
#include "ui/tasks.hpp"

namespace kestrune::events {

namespace {

// Ends the reload however its task ends, so that a reload cancelled with
// its scope never leaves the next one waiting for it.
struct ReloadEnds {
  explicit ReloadEnds(ui::Signal<state::PermissionRequests> r) : requests(std::move(r)) {}
  ReloadEnds(const ReloadEnds&) = delete;
  ReloadEnds& operator=(const ReloadEnds&) = delete;
  ~ReloadEnds() {
    if (requests.valid())
      requests.update([](state::PermissionRequests& r) { r.reloading = r.again = false; });
  }
  ui::Signal<state::PermissionRequests> requests;
};

// One request at a time, for the server open as it starts. An answer lands
// while that server is still open and no answer to a later request has
// landed (the server's load asks too); a failed request leaves the list.
// Asked again meanwhile, it asks once more when the answer is in.
rt::Task<void> reload_my_permissions(state::AppState state) {
  const auto& requests = state->members.permission_requests;
  const ReloadEnds ends(requests.signal());
  for (bool asking = true; asking;) {
    const auto open = state->server.active_server.peek();
    const auto auth = open ? state->server.auth_for(*open) : std::nullopt;
    if (!auth) co_return;
    const std::uint64_t number = state->members.permissions_asked();
    auto answer = co_await api::Api{*open, auth->token}.get_my_permissions(auth->user_id);
    if (answer && state->server.active_server.peek() == open)
      state->members.permissions_answered(number, std::move(*answer));
    asking = requests.peek().again;
    if (asking) requests.write()->again = false;
  }
}

}  // namespace

void refetch_my_permissions(const state::AppState& state) {
  const auto& open = state->server.active_server.peek();
  if (!open || !state->server.auth_for(*open)) return;
  const auto& requests = state->members.permission_requests;
  if (requests.peek().reloading) {
    if (!requests.peek().again) requests.write()->again = true;
    return;
  }
  requests.write()->reloading = true;
  // The root's: the reload serves the state, whichever socket asked for it.
  ui::spawn_root(reload_my_permissions(state));
}

}  // namespace kestrune::events
