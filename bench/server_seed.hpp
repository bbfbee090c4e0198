#pragma once
// The state of one server with many roles and members, for the benchmarks of
// the server settings' tabs: the server itself, numbered roles and numbered
// members, each bench choosing how they differ.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "models/channel.hpp"
#include "models/server_entry.hpp"
#include "models/user.hpp"
#include "state/app_state.hpp"

namespace kestrune::bench {

// "srv", the only server and the active one, with `permissions` as our own.
// Signed out when `auth` is empty: nothing the tab does then reaches a server.
inline void seed_active_server(const state::AppState& s, std::optional<models::AuthResponse> auth,
                               std::vector<std::string> permissions) {
  models::ServerEntry entry;
  entry.address = "srv";
  entry.auth = std::move(auth);
  s->server.servers.set({entry});
  s->server.active_server.set("srv");
  s->members.my_permissions.set(std::move(permissions));
}

// Roles "r0" to "r<count - 1>", named "<name> <n>", in that order.
inline std::vector<models::Role> numbered_roles(int count, std::string_view name,
                                                const std::vector<std::string>& permissions = {}) {
  std::vector<models::Role> roles;
  roles.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    models::Role r;
    r.id = fmt::format("r{}", i);
    r.name = fmt::format("{} {}", name, i);
    r.color = "#3498db";
    r.position = i;
    r.permissions = permissions;
    roles.push_back(std::move(r));
  }
  return roles;
}

// Members "u0" to "u<count - 1>" named "member-<n>", every third online, with
// the role ids `roles_of(n)`; every `banned_every`-th one banned (none at 0).
inline std::vector<models::OnlineUser> numbered_members(
    int count, const std::function<std::vector<std::string>(int)>& roles_of, int banned_every = 0) {
  std::vector<models::OnlineUser> users;
  users.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    models::OnlineUser u;
    u.id = fmt::format("u{}", i);
    u.username = fmt::format("member-{}", i);
    u.online = i % 3 == 0;
    u.banned = banned_every > 0 && i % banned_every == 0;
    u.role_ids = roles_of(i);
    users.push_back(std::move(u));
  }
  return users;
}

}  // namespace kestrune::bench
