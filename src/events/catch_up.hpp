#pragma once
// Bringing one server's state up to date after events may have been missed.

#include <string>

#include "rt/task.hpp"

namespace kestrune::state {
struct AppState;
}

namespace kestrune::events {

// Reloads the own permission names of the open server in a UI task; returns at
// once. Without an open server or sign-in it does nothing; a failed request
// leaves the old list.
void refetch_my_permissions(const state::AppState& state);

// Reloads everything of the open server, or only the unread summary of
// another one; nothing without a saved sign-in.
rt::Task<void> catch_up(state::AppState state, std::string address);

}  // namespace kestrune::events
