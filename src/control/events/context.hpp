#pragma once
// What every handler of an open-server event is given, and the own user id.

#include <optional>
#include <string>

#include "events/after_burst.hpp"
#include "models/server_info.hpp"
#include "state/handle.hpp"

namespace kestrune::events {

struct EventContext {
  const std::string& address;  // the server whose socket carried the event
  const state::AppState& state;
  bool voice_server = false;  // that server is the one the user is in voice on
  AfterBurst& after;          // what the event leaves for the end of its burst
};

// The user id of a saved sign-in; none without one. An empty id counts as
// none, so that a damaged sign-in never makes every author "the user".
[[nodiscard]] std::optional<std::string> own_user_id(const std::optional<models::AuthResponse>& auth);

// The event is about the user: `user_id` is the own id on the open server.
[[nodiscard]] bool is_own_user(const state::AppState& state, const std::string& user_id);

// The channel is the one the user is in voice on.
[[nodiscard]] bool is_voice_channel(const state::AppState& state, const std::string& channel_id);

}  // namespace kestrune::events
